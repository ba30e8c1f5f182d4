/*
 * Loads image files, shares each loaded image between clients by reference count, and keeps the
 * codecs that decode them. A client function sends a request message, server_receive turns it into
 * a call on the codec registry or the image cache, and the reply reaches the client's callbacks
 * through image_client_receive. Registry and cache live in one imageserver_t and are used without
 * locks on the thread that opened the server, so a slow load holds up the requests behind it. The
 * server must be open before its first request, and each successful load needs one unload.
 */
#include "vekt/image/imageserver.h"

#include <sys/stat.h>

#include <cstring>

#include "vekt/core/hashtable.h"
#include "vekt/core/heap.h"
#include "vekt/core/log.h"
#include "vekt/core/string.h"
#include "vekt/graphics/service.h"
#include "vekt/msg/msg.h"

namespace vekt {

namespace {

constexpr uint64_t k_cache_buckets = 100;
// Room asked for when the registry is opened, one place for each of the four factories
// imagecodec.h declares.
constexpr uint64_t k_codec_room = 4;
// Photos' pixel blocks kept for the next photo go back to the system once
// no photo has taken one for this long, so a display at rest holds only the
// images it shows.
constexpr uint64_t k_pixel_pool_idle_us = 5000000;

// One cached image and the number of loads not yet unloaded. The count is at least 1 while the
// entry is in the table.
struct cacheentry_t {
  image_t* image;
  int32_t refcount;
};

// The table's key is read through the image, not stored in the entry, so an image must stay alive
// and its key unchanged until its entry has been erased.
const char* key_of(const cacheentry_t& entry) { return entry.image->key.text; }

struct imageserver_t {
  msgserver_t server;  // first: the descriptor the message thread holds
  vector_t<imagecodec_entry_t> codecs;
  hashtable_t cache;
};

// Valid only because `server` is the first member of imageserver_t, which gives both the same
// address. Moving that member would break every operation below.
imageserver_t* state_of(msgserver_t* server) { return reinterpret_cast<imageserver_t*>(server); }

// What the load keys an image on: a file rewritten within one second, or
// rewritten to another size, is a new image.
struct filestamp_t {
  bool exists = false;
  bool is_directory = false;
  uint64_t size = 0;
  int64_t write_ns = 0;
};

// A path that is empty or that stat fails on leaves `exists` false and the rest at its defaults. A
// symbolic link is stamped as the file it points to.
void stamp_file(strview_t path, filestamp_t* out) {
  *out = filestamp_t{};
  string_t text;
  string_init(&text);
  // The path view carries a length and need not end in a zero byte, which stat requires, hence the
  // copy.
  string_assign(&text, path);
  struct stat st;
  if (path.length && ::stat(text.text, &st) == 0) {
    out->exists = true;
    out->is_directory = S_ISDIR(st.st_mode);
    out->size = out->is_directory ? 0 : (uint64_t)st.st_size;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    out->write_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
  }
  string_free(&text);
}

cacheentry_t* find_key(imageserver_t* s, stringid_t key) {
  return detail::hashtable_find_keyed<cacheentry_t>(&s->cache, key.text, key_of);
}

// The entry of a live image of this server's; none, logged as `missing`
// with the address, for any other address.
cacheentry_t* live_entry(imageserver_t* s, const image_t* image, const char* missing) {
  // The search goes by the image's address, not its key: an address from a message may point at no
  // image, so nothing is read through it here.
  cacheentry_t* entry = service_cache_find(&s->cache, image, &cacheentry_t::image);
  if (!entry) log_print(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "%s: %p", missing, (const void*)image);
  return entry;
}

// The factory's address is a codec's identity. The returned pointer leads into the vector's
// storage, so it is not to be used after a push or an erase.
imagecodec_entry_t* find_factory(imageserver_t* s, imagecodec_factory_fn factory, uint64_t* at) {
  for (uint64_t i = 0; i < s->codecs.count; ++i) {
    if (s->codecs.data[i].factory == factory) {
      if (at) *at = i;
      return &s->codecs.data[i];
    }
  }
  return nullptr;
}

// Close comes before destroy, since destroy frees the descriptor that holds the state close works
// on.
void end_codec(imagecodec_t* codec) {
  imagecodec_close(codec);
  imagecodec_destroy(codec);
}

bool server_open(void* user) {
  imageserver_t* s = static_cast<imageserver_t*>(user);
  if (!detail::vector_init(&s->codecs, k_codec_room, false)) return false;
  if (!detail::hashtable_init<cacheentry_t>(&s->cache, k_cache_buckets)) {
    // A failed open leaves nothing behind: the codec vector made just before is released again.
    vector_free(&s->codecs);
    return false;
  }
  return true;
}

void leave_held(void* entry, void*) {
  const image_t* image = static_cast<cacheentry_t*>(entry)->image;
  log_print(LOG_LEVEL_WARNING, LOG_CAT_IMAGE, "Image still held by a client at shutdown: %s", image->path.text);
}

void server_close(void* user) {
  imageserver_t* s = static_cast<imageserver_t*>(user);
  // Every cached image has a reference: a client may be reading its pixels
  // this very moment, so none is freed under it. The process is ending.
  detail::hashtable_for_each<cacheentry_t>(&s->cache, leave_held, nullptr);
  hashtable_free(&s->cache);
  // Each codec is ended once, however many registrations its entry still counts.
  for (uint64_t i = 0; i < s->codecs.count; ++i) end_codec(s->codecs.data[i].codec);
  vector_free(&s->codecs);
}

void server_idle(void*) { pixelbuffer_pool_trim(k_pixel_pool_idle_us); }

// A load's reply goes to `loaded` whether or not it counted the histogram;
// a count's to `counted`.
void image_client_receive(void* user, const msg_t* message) {
  image_client_t* client = static_cast<image_client_t*>(user);
  service_reply_t reply;
  if (!service_read_reply(client, message, &reply)) return;
  // Histogram replies are handled here because the shared delivery has no callback for them.
  // `counted` is optional and may be null.
  if (reply.request_type == IMAGE_REQUEST_HISTOGRAM) {
    if (client->counted)
      client->counted(client->receiver, (int32_t)message->ref_num, static_cast<image_t*>(reply.address));
    return;
  }
  // The shared delivery is given the plain load type, so a counted load ends in the same `loaded`
  // callback.
  if (reply.request_type == IMAGE_REQUEST_LOAD_COUNTED) reply.request_type = IMAGE_REQUEST_LOAD;
  service_client_deliver(client, message, reply);
}

void server_receive(void* user, const msg_t* m) {
  imageserver_t* s = static_cast<imageserver_t*>(user);
  msgserver_t* server = &s->server;
  if (m->type != msg_type_t::Request) return;
  const int32_t type = service_request_type(m);
  // Stays null unless the request succeeds, and a null reply is what marks the failure when the
  // request is answered at the end.
  msg_t* reply = nullptr;
  switch (type) {
    case IMAGE_REQUEST_LOAD:
    case IMAGE_REQUEST_LOAD_COUNTED: {
      msgvalue_t name;
      msgvalue_init(&name);
      const msgdata_t* field = msg_find_field(m, msgfield_t::Filename, nullptr);
      if (field && msgdata_get_value(field, &name) && name.type == msgdata_type_t::String)
        if (image_t* image = image_cache_load(server, name.string, type == IMAGE_REQUEST_LOAD_COUNTED))
          reply = service_reply(server, msgfield_t::ImageServerMsg, type, image);
      // Freed only after the load, which reads the path out of this value.
      msgvalue_free(&name);
      break;
    }
    case IMAGE_REQUEST_HISTOGRAM:
      if (void* image = service_address(m, msgfield_t::MemoryPtr))
        if (image_cache_count_histogram(server, static_cast<image_t*>(image)))
          reply = service_reply(server, msgfield_t::ImageServerMsg, type, image);
      break;
    case IMAGE_REQUEST_UNLOAD:
      if (void* image = service_address(m, msgfield_t::MemoryPtr))
        if (image_cache_unload(server, static_cast<image_t*>(image)))
          reply = service_reply(server, msgfield_t::ImageServerMsg, type, nullptr);
      break;
    case IMAGE_REQUEST_REGISTER_CODEC:
      if (void* factory = service_address(m, msgfield_t::FunctionPtr))
        if (codec_registry_register(server, reinterpret_cast<imagecodec_factory_fn>(factory)))
          reply = service_reply(server, msgfield_t::ImageServerMsg, type, nullptr);
      break;
    case IMAGE_REQUEST_UNREGISTER_CODEC:
      if (void* factory = service_address(m, msgfield_t::FunctionPtr)) {
        // Unregistering reports no result, so a non-null factory gets the success reply even if it
        // was not registered.
        codec_registry_unregister(server, reinterpret_cast<imagecodec_factory_fn>(factory));
        reply = service_reply(server, msgfield_t::ImageServerMsg, type, nullptr);
      }
      break;
    default: break;
  }
  msgserver_respond(server, m, reply);
}

}  // namespace

// The descriptor handed out is the first member of the whole state, which is how the operations
// find their way back to it.
msgserver_t* image_server_create() {
  imageserver_t* s = service_server_new<imageserver_t>(MSGCLIENT_IMAGE_SERVER, server_receive, server_open, server_close);
  if (!s) return nullptr;
  s->server.idle = server_idle;
  return &s->server;
}

bool codec_registry_register(msgserver_t* server, imagecodec_factory_fn factory) {
  imageserver_t* s = state_of(server);
  // A factory registered twice keeps one codec with a count of 2, and it then takes two unregister
  // calls to end it.
  if (imagecodec_entry_t* listed = find_factory(s, factory, nullptr)) {
    ++listed->refcount;
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, "Image codec already registered: %.*s", (int)listed->codec->name.length,
              listed->codec->name.text);
    return true;
  }
  imagecodec_t* codec = factory ? factory() : nullptr;
  if (!codec) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "Failed to create image codec");
    return false;
  }
  // The push runs only after a successful open. Either failure ends in end_codec, so a codec's
  // close must cope with an open that failed, as the JPEG codec's does by checking its `created`
  // flag.
  if (!imagecodec_open(codec) || !detail::vector_push(&s->codecs, imagecodec_entry_t{1, codec, factory})) {
    log_text(LOG_LEVEL_ERROR, LOG_CAT_IMAGE, "Failed to register image codec");
    end_codec(codec);
    return false;
  }
  log_print(LOG_LEVEL_INFO, LOG_CAT_IMAGE, "Registered image codec: %.*s", (int)codec->name.length, codec->name.text);
  return true;
}

void codec_registry_unregister(msgserver_t* server, imagecodec_factory_fn factory) {
  imageserver_t* s = state_of(server);
  uint64_t at = 0;
  imagecodec_entry_t* listed = find_factory(s, factory, &at);
  // An unknown factory is ignored. A count going from 2 to 1 keeps the codec, and from 1 to 0 goes
  // on to end it.
  if (!listed || --listed->refcount > 0) return;
  // Copied out first, because `listed` no longer points at this entry once it is erased.
  imagecodec_t* codec = listed->codec;
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, "Unregistering image codec: %.*s", (int)codec->name.length,
            codec->name.text);
  detail::vector_erase_at(&s->codecs, at);
  end_codec(codec);
}

// The file is stamped on every call, even for a cached image, so a change on disk is noticed at
// the next load. Failures are not remembered: the next request for the same path tries again.
image_t* image_cache_load(msgserver_t* server, strview_t path, bool histogram) {
  imageserver_t* s = state_of(server);
  filestamp_t stamp;
  stamp_file(path, &stamp);
  if (!stamp.exists || stamp.is_directory) return nullptr;
  string_t text;
  string_init(&text);
  // For example, "a.jpg" written at 2 s and 5 ns with 10 bytes gives "a.jpg:2000000005:10". A
  // rewritten file gets another key, and the older image stays under its own until its holders
  // unload it. Two spellings of one path are two images.
  string_format(&text, "%.*s:%lld:%llu", (int)path.length, path.text, (long long)stamp.write_ns,
                (unsigned long long)stamp.size);
  stringid_t key;
  stringid_create(&key, text);
  string_free(&text);
  image_t* image = nullptr;
  if (cacheentry_t* cached = find_key(s, key)) {
    ++cached->refcount;
    image = cached->image;
    log_print(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, "Image retrieved from cache: %s", image->path.text);
    // Loaded before without one: counted now, before the reply.
    if (histogram) image_count_histogram(image);
  } else if ((image = image_create(path, key)) != nullptr) {
    // The image enters the cache only once it has loaded, with the caller's reference as its
    // first. If the load or the insertion fails, the image is still owned here alone and can be
    // freed at once.
    if (!image_load_file(image, &s->codecs, stamp.write_ns, histogram) ||
        !detail::hashtable_insert_keyed(&s->cache, cacheentry_t{image, 1}, key_of)) {
      image_free(image);
      image = nullptr;
    } else {
      log_print(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, "Image added to cache: %s", image->path.text);
    }
  }
  // Reached by hits, new loads and failures alike. The early return above comes before the key is
  // made, so it has nothing to release.
  stringid_release(&key);
  return image;
}

bool image_cache_count_histogram(msgserver_t* server, image_t* image) {
  cacheentry_t* entry = live_entry(state_of(server), image, "Histogram asked of an image not in cache");
  if (!entry) return false;
  image_count_histogram(entry->image);
  return true;
}

bool image_cache_unload(msgserver_t* server, image_t* image) {
  imageserver_t* s = state_of(server);
  cacheentry_t* entry = live_entry(s, image, "Unloaded image does not exist in cache");
  if (!entry) return false;
  // With two loads outstanding the first unload stops here at 1, and the second goes on to free
  // the image.
  if (--entry->refcount > 0) return true;
  // The entry goes first, as finding it reads the image's key. The log line needs the path, so the
  // image is freed last.
  detail::hashtable_erase_keyed<cacheentry_t>(&s->cache, image->key.text, key_of);
  log_print(LOG_LEVEL_VERBOSE, LOG_CAT_IMAGE, "Image removed from cache: %s", image->path.text);
  image_free(image);
  return true;
}

bool image_client_init(image_client_t* client, void* receiver, image_loaded_fn loaded, image_unloaded_fn unloaded,
                       image_counted_fn counted) {
  // Kept in the image client itself, since the shared service client takes only the loaded and
  // unloaded callbacks.
  client->counted = counted;
  return service_client_init<image_t>(client, MSGCLIENT_IMAGE_CLIENT, MSGCLIENT_IMAGE_SERVER, receiver, loaded,
                                      unloaded, image_client_receive);
}

// The path travels as a string field, the only type the server accepts for a file name. If the
// request cannot be begun or the path added, nothing is sent.
int32_t image_client_load(image_client_t* client, strview_t path, bool histogram) {
  if (!msgclient_request_begin(client, msgfield_t::ImageClientMsg,
                               histogram ? IMAGE_REQUEST_LOAD_COUNTED : IMAGE_REQUEST_LOAD) ||
      !msg_add_string(&client->builder, msgfield_t::Filename, path))
    return -1;
  return service_ref(msgclient_request_send(client));
}

// Adds no reference, so it needs no unload of its own.
int32_t image_client_count_histogram(image_client_t* client, image_t* image) {
  return service_request_address(client, msgfield_t::ImageClientMsg, IMAGE_REQUEST_HISTOGRAM, msgfield_t::MemoryPtr,
                                 image);
}

// Gives up one reference. The server may free the image as soon as it handles this request, so the
// caller must have finished with the pixels before sending it.
int32_t image_client_unload(image_client_t* client, image_t* image) {
  return service_request_address(client, msgfield_t::ImageClientMsg, IMAGE_REQUEST_UNLOAD, msgfield_t::MemoryPtr,
                                 image);
}

void image_client_give_back(void* client, int32_t, image_t* image) {
  // A null image is a failed load, which added no reference and so has nothing to hand back.
  if (image) image_client_unload(static_cast<image_client_t*>(client), image);
}

// Only the factory's address is sent. The server calls it on its own thread, and only when that
// factory is not registered yet.
int32_t image_client_register_codec(image_client_t* client, imagecodec_factory_fn factory) {
  return service_request_address(client, msgfield_t::ImageClientMsg, IMAGE_REQUEST_REGISTER_CODEC,
                                 msgfield_t::FunctionPtr, reinterpret_cast<const void*>(factory));
}

// Must pass the same factory that was registered, as the server finds the codec by that address
// alone.
int32_t image_client_unregister_codec(image_client_t* client, imagecodec_factory_fn factory) {
  return service_request_address(client, msgfield_t::ImageClientMsg, IMAGE_REQUEST_UNREGISTER_CODEC,
                                 msgfield_t::FunctionPtr, reinterpret_cast<const void*>(factory));
}

}  // namespace vekt
