#pragma once
// The image server on the "LOAD" message thread: a registry of image codecs
// and a reference-counted cache of loaded images, driven by requests from
// image clients on other threads ("ImageClientMsg" with a "RequestType"):
//   0 load "Filename"                -> "MemoryPtr" = the image_t
//   1 unload "MemoryPtr"             -> "Result"
//   2 register codec "FunctionPtr"   (the factory)
//   3 unregister codec "FunctionPtr"
//   4 load "Filename", counting its histogram -> "MemoryPtr" = the image_t
//   5 count the histogram "MemoryPtr" -> "MemoryPtr" = the image_t
// A load counts the image's histogram only when asked (4): as it decodes,
// or, for an image already cached without one, before its reply. Request 5
// counts it for an image loaded without one, when it is to be shown after
// all; either way it is counted once, and image_histogram_counted says
// when its bins may be read.
// Replies are "ImageServerMsg" on success and "ErrorMsg" ("Result" false) on
// failure. The address fields mean something only inside this process, and
// the message layer refuses them from outside it; the server still takes an
// image address only when it names one of its own live images.
//
// Every load adds a reference and every unload drops one; an image stays
// while any is held. Clients unload what they hold before the "LOAD" thread
// stops: the server's close never frees an image a client still holds.

#include <cstdint>

#include "vekt/core/strview.h"
#include "vekt/graphics/service.h"
#include "vekt/image/image.h"
#include "vekt/image/imagecodec.h"
#include "vekt/msg/hub.h"

namespace vekt {

enum imagerequest_t : int32_t {
  IMAGE_REQUEST_LOAD = SERVICE_REQUEST_LOAD,
  IMAGE_REQUEST_UNLOAD = SERVICE_REQUEST_UNLOAD,
  IMAGE_REQUEST_REGISTER_CODEC = 2,
  IMAGE_REQUEST_UNREGISTER_CODEC = 3,
  IMAGE_REQUEST_LOAD_COUNTED = 4,
  IMAGE_REQUEST_HISTOGRAM = 5,
};

// The server descriptor (kind Image, id 4) for msgthread_add_server; null
// when it cannot be allocated. Open starts the registry and cache, close
// ends them, destroy frees the descriptor; its idle step gives back the
// photos' pixel blocks kept for reuse that no load took for a while.
msgserver_t* image_server_create();

// The server's own operations, on the thread that opened it; `server` is
// the descriptor image_server_create made.
bool codec_registry_register(msgserver_t* server, imagecodec_factory_fn factory);
void codec_registry_unregister(msgserver_t* server, imagecodec_factory_fn factory);
// The cached image of the path as it is now on disk, with one more
// reference, or a newly loaded one; null for a missing path, a folder, or a
// file no codec decodes. With `histogram` its histogram is counted too.
image_t* image_cache_load(msgserver_t* server, strview_t path, bool histogram);
// Drops a reference to an image this server holds and frees it at the last;
// false, logged, for an address that is none of its live images.
bool image_cache_unload(msgserver_t* server, image_t* image);
// Counts the histogram of an image this server holds, unless it is counted
// already; false, logged, for an address that is none of its live images.
bool image_cache_count_histogram(msgserver_t* server, image_t* image);

// Client side, on any thread with a hub.
// The histogram asked for is counted: the image, or none when the server
// holds no such image.
using image_counted_fn = void (*)(void* receiver, int32_t ref_num, image_t* image);
struct image_client_t : service_client_t<image_t> {
  image_counted_fn counted = nullptr;
};
using image_loaded_fn = image_client_t::loaded_fn;  // null image: the load failed
using image_unloaded_fn = image_client_t::unloaded_fn;

// Registers the client (kind Image) on the calling thread's hub, addressing
// the image server; false when the thread has no hub. Released with
// service_client_release.
bool image_client_init(image_client_t* client, void* receiver, image_loaded_fn loaded, image_unloaded_fn unloaded,
                       image_counted_fn counted = nullptr);
// Each sends one request and returns its ref_num, or -1 when it could not
// be built or sent (also for a null image or factory). The callbacks run on
// the client's thread when its hub is pumped. A load with `histogram`
// counts the image's histogram too; its reply goes to `loaded` all the same.
int32_t image_client_load(image_client_t* client, strview_t path, bool histogram = false);
int32_t image_client_unload(image_client_t* client, image_t* image);
// The histogram of an image the client holds, counted on the server's
// thread unless it is already; the reply goes to `counted`.
int32_t image_client_count_histogram(image_client_t* client, image_t* image);
// A loaded callback for a client being taken down, with the client itself
// as receiver: an image that still arrives is handed straight back.
void image_client_give_back(void* client, int32_t ref_num, image_t* image);
int32_t image_client_register_codec(image_client_t* client, imagecodec_factory_fn factory);
int32_t image_client_unregister_codec(image_client_t* client, imagecodec_factory_fn factory);

}  // namespace vekt
