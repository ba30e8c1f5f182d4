/*
 * Turns recordings of a USB camera into test data and plays them back as a pipe. read_device takes
 * ids, strings and endpoints from a device dump; read_exchanges reads an ioctl log and pairs each
 * bulk-out transfer with the bulk-in transfers that answered it; sessions_of cuts that list into
 * sessions. A replay_pipe_t then plays one session: each write must equal the next recorded one
 * byte for byte, and it releases the answers that read hands out. The first deviation is kept as
 * text, and from then on non-empty writes and all reads stall, so a test can check mismatch() at
 * the end.
 */
#include "usbreplay.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace usbreplay {

namespace {

// Returns -1 for a character that is not a hex digit, which parse_hex relies on to reject the
// text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty text is valid and gives no bytes. On bad text the output may hold the bytes decoded so
// far.
bool parse_hex(const std::string& text, bytes_t* out) {
  out->clear();
  if (text.size() % 2 != 0) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back((uint8_t)(high << 4 | low));
  }
  return true;
}

// One USBDEVFS_REAPURB or USBDEVFS_REAPURBNDELAY line of the log: its
// depth in the log's tree (leading blanks), then the ioctl's result, the
// URB's type, endpoint, status, flags, buffer length, actual length and
// error count, and the data (what was sent, or what came back).
struct urb_line_t {
  size_t line = 0;
  int depth = 0;
  unsigned endpoint = 0;
  int buffer_length = 0, actual_length = 0;
  bytes_t data;
  // Bit 7 of an endpoint address gives the direction: 0x81 is read by the host, 0x02 is written.
  bool in() const { return (endpoint & 0x80) != 0; }
};

bool parse_urb(const std::string& text, size_t line, urb_line_t* out) {
  size_t depth = text.find_first_not_of(' ');
  if (depth == std::string::npos) return false;
  std::istringstream in(text.substr(depth));
  std::string name, data;
  int ret = 0, status = 0, errors = 0;
  unsigned type = 0, flags = 0;
  in >> name;
  if (name != "USBDEVFS_REAPURB" && name != "USBDEVFS_REAPURBNDELAY") return false;
  in >> ret >> type >> out->endpoint >> status >> flags >> out->buffer_length >> out->actual_length >> errors;
  // The stream is tested before the data field is read, because a URB that moved no bytes may have
  // none; the text is then empty and parses to no bytes.
  if (!in || type != 3) return false;  // bulk transfers only
  in >> data;
  if (!parse_hex(data, &out->data)) return false;
  out->line = line;
  out->depth = (int)depth;
  return true;
}

}  // namespace

std::string hex_of(const bytes_t& bytes) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A space goes before every fourth byte except the first, so six bytes print as "0C000000
    // 0100". The buffer fits the space, two digits and the terminator.
    std::snprintf(byte, sizeof byte, "%s%02X", i && i % 4 == 0 ? " " : "", bytes[i]);
    out += byte;
  }
  return out;
}

bool read_device(const std::string& path, recorded_device_t* out, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  recorded_device_t d;
  std::string path_of_block;
  bool found = false;
  // Ends one device block. The first block with a USB device node is kept and later ones are
  // ignored, while the scratch record is cleared each time so nothing leaks into the next block.
  auto done_block = [&] {
    if (!d.devnode.empty() && !found) {
      d.syspath = "/sys" + path_of_block;
      *out = d;
      found = true;
    }
    d = recorded_device_t();
  };
  while (std::getline(f, line)) {
    if (line.empty()) {
      done_block();
      continue;
    }
    // Requires a one-letter tag and a colon; the length test also keeps substr(3) in range.
    if (line.size() < 3 || line[1] != ':') continue;
    std::string value = line.substr(3);
    size_t eq = value.find('=');
    std::string key = eq == std::string::npos ? value : value.substr(0, eq);
    std::string rest = eq == std::string::npos ? "" : value.substr(eq + 1);
    if (line[0] == 'P') path_of_block = value;
    if (line[0] == 'N' && key.rfind("bus/usb/", 0) == 0) d.devnode = "/dev/" + key;
    if (line[0] == 'A' && key == "manufacturer") d.manufacturer = rest;
    if (line[0] == 'A' && key == "product") d.product = rest;
    if (line[0] == 'A' && key == "serial") d.serial = rest;
    if (line[0] == 'A' && key == "idVendor") d.vendor_id = (uint16_t)std::strtoul(rest.c_str(), nullptr, 16);
    if (line[0] == 'A' && key == "idProduct") d.product_id = (uint16_t)std::strtoul(rest.c_str(), nullptr, 16);
    if (line[0] == 'H' && key == "descriptors") parse_hex(rest, &d.descriptors);
  }
  // The last block may end at the end of the file with no blank line after it.
  done_block();
  if (!found) {
    *error = "no USB device in " + path;
    return false;
  }
  // The endpoints of the still-image interface (class 6, subclass 1, protocol 1).
  const bytes_t& b = out->descriptors;
  bool still = false;
  // Steps from descriptor to descriptor by the length byte each begins with. Requiring at least 2
  // guarantees progress, and a descriptor running past the end stops the walk.
  for (size_t at = 0; at + 2 <= b.size() && b[at] >= 2; at += b[at]) {
    if (at + b[at] > b.size()) break;
    // Stays in force until the next interface descriptor, so only endpoints that follow a
    // still-image interface are taken.
    if (b[at + 1] == 4 && b[at] >= 9) still = b[at + 5] == 6 && b[at + 6] == 1 && b[at + 7] == 1;
    if (b[at + 1] != 5 || b[at] < 7 || !still) continue;
    uint8_t address = b[at + 2], kind = b[at + 3] & 3;
    if (kind == 2 && !(address & 0x80)) out->bulk_out = address;
    if (kind == 2 && (address & 0x80)) {
      out->bulk_in = address;
      // The size is little-endian, so 00 02 gives 0x0200, or 512. The mask keeps the low 11 bits,
      // which hold the size, and drops the bits above them.
      out->packet_size = (uint16_t)((b[at + 4] | b[at + 5] << 8) & 0x7FF);
    }
    if (kind == 3 && (address & 0x80)) out->interrupt_in = address;
  }
  // All four values must be non-zero. On this failure *out has already been filled, so callers
  // must go by the return value.
  if (!out->bulk_out || !out->bulk_in || !out->interrupt_in || !out->packet_size) {
    *error = "no still-image interface in the descriptors of " + path;
    return false;
  }
  return true;
}

// Lines that parse_urb rejects are skipped but still counted, so the line stored in an exchange
// matches the log. packet_size must not be zero, as it is used as a divisor.
bool read_exchanges(const std::string& path, uint32_t packet_size, std::vector<exchange_t>* out, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    *error = "cannot read " + path;
    return false;
  }
  std::vector<urb_line_t> urbs;
  std::string text;
  for (size_t line = 1; std::getline(f, text); ++line) {
    urb_line_t u;
    if (parse_urb(text, line, &u)) urbs.push_back(std::move(u));
  }
  out->clear();
  for (size_t i = 0; i < urbs.size(); ++i) {
    const urb_line_t& u = urbs[i];
    if (u.depth != 0 || u.in()) continue;
    exchange_t x;
    x.line = u.line;
    x.out = u.data;
    // The answers: the line of bulk-in reads just under it, each the child
    // of the one before (the others are other hosts' ways of reading them).
    bytes_t transfer;
    int depth = 0;
    // Follows a chain in which each read lies one level deeper than the last. A sibling at the
    // same depth, or the next write, ends it.
    for (size_t k = i + 1; k < urbs.size() && urbs[k].in() && urbs[k].depth == depth + 1; ++k) {
      depth = urbs[k].depth;
      const urb_line_t& r = urbs[k];
      transfer.insert(transfer.end(), r.data.begin(), r.data.end());
      // A transfer ends at a read that got less than it asked for or that stops inside a packet.
      // With packets of 512, a full read of 1024 goes on, and a following read of 12 ends the
      // transfer at 1036 bytes.
      bool ended = r.actual_length < r.buffer_length || r.actual_length % (int)packet_size != 0;
      if (ended) {
        x.in.push_back(transfer);
        transfer.clear();
      }
    }
    // Keeps data whose recorded reads were all full, with no short one to close the transfer.
    if (!transfer.empty()) x.in.push_back(transfer);
    out->push_back(std::move(x));
  }
  if (out->empty()) {
    *error = "no bulk transfers in " + path;
    return false;
  }
  return true;
}

std::vector<std::vector<exchange_t>> sessions_of(const std::vector<exchange_t>& exchanges) {
  // Tests the container header: bytes 4 and 5 hold type 1, a command, and bytes 6 and 7 the code,
  // low byte first, so low 0x02 matches code 0x1002.
  auto command_is = [](const exchange_t& x, uint8_t low) {
    return x.out.size() >= 8 && x.out[4] == 1 && x.out[5] == 0 && x.out[6] == low && x.out[7] == 0x10;
  };
  std::vector<std::vector<exchange_t>> sessions;
  // Starts true so that the first exchange always opens a part. For A, Open, B, Close, C the parts
  // are A, then Open to Close, then C.
  bool closed = true;
  for (const exchange_t& x : exchanges) {
    // A session runs from its OpenSession to its CloseSession; what the log
    // holds between them without one (exchanges it merged with earlier,
    // equal ones) is a part of its own.
    if (command_is(x, 0x02) || closed) sessions.emplace_back();
    sessions.back().push_back(x);
    closed = command_is(x, 0x03);
  }
  return sessions;
}

replay_pipe_t::replay_pipe_t(std::vector<exchange_t> session, uint32_t packet_size)
    : session_(std::move(session)), packet_(packet_size ? packet_size : 512) {}

// Keeps only the first text, because later deviations are usually its consequences. Callers
// already hold lock_, which is not recursive, so this must not lock it.
void replay_pipe_t::refuse(const std::string& text) {
  if (mismatch_.empty()) mismatch_ = text;
}

int replay_pipe_t::write(const uint8_t* data, size_t size, size_t* done, uint32_t) {
  std::lock_guard<std::mutex> g(lock_);
  *done = 0;
  if (!mismatch_.empty()) return wpd::PIPE_STALL;
  // An empty write is accepted without using up an exchange, so a zero-length packet after a full
  // transfer does not count as a deviation.
  if (size == 0) return wpd::PIPE_OK;
  bytes_t sent(data, data + size);
  if (next_ >= session_.size()) {
    refuse("the host sent " + hex_of(sent) + " after the last container the recording holds");
    return wpd::PIPE_STALL;
  }
  const exchange_t& x = session_[next_];
  // Whole transfers are compared, so a host that splits one recorded write into two is refused as
  // well.
  if (sent != x.out) {
    char where[96];
    std::snprintf(where, sizeof where, "bulk-out transfer %zu of %zu (recording line %zu): ", next_ + 1, session_.size(),
                  x.line);
    refuse(std::string(where) + "the recording has " + hex_of(x.out) + ", the host sent " + hex_of(sent));
    return wpd::PIPE_STALL;
  }
  // An answer that was only partly read is still in the queue and counts as unread here.
  if (!answer_.empty()) {
    refuse("the host sent " + hex_of(sent) + " before it had read the camera's last answer");
    return wpd::PIPE_STALL;
  }
  answer_.assign(x.in.begin(), x.in.end());
  answer_at_ = 0;
  ++next_;
  *done = size;
  return wpd::PIPE_OK;
}

int replay_pipe_t::read(uint8_t* data, size_t size, size_t* done, uint32_t) {
  std::lock_guard<std::mutex> g(lock_);
  *done = 0;
  if (!mismatch_.empty()) return wpd::PIPE_STALL;
  if (answer_.empty()) return wpd::PIPE_TIMEOUT;  // the camera has nothing to say
  const bytes_t& t = answer_.front();
  size_t left = t.size() - answer_at_;
  // A device sends whole packets, so a read smaller than the rest must be a multiple of the packet
  // size. With 1036 bytes left and packets of 512, asking for 1024 works and leaves 12, while
  // asking for 1000 is refused.
  if (size < left && size % packet_ != 0) {
    refuse("the host read " + std::to_string(size) + " bytes where the camera sends " + std::to_string(left) +
           " in packets of " + std::to_string(packet_) + ": the last packet would overflow");
    return wpd::PIPE_ERROR;
  }
  // One read never crosses into the next transfer, so the host sees the same boundaries as in the
  // recording.
  size_t n = size < left ? size : left;
  std::copy(t.begin() + (long)answer_at_, t.begin() + (long)(answer_at_ + n), data);
  answer_at_ += n;
  if (answer_at_ == t.size()) {
    answer_.pop_front();
    answer_at_ = 0;
  }
  *done = n;
  return wpd::PIPE_OK;
}

int replay_pipe_t::read_interrupt(uint8_t*, size_t, size_t* done, uint32_t) {
  *done = 0;
  return wpd::PIPE_TIMEOUT;  // the recording holds no events
}

// Does not clear a mismatch: a host that recovers from the stall runs into it again.
int replay_pipe_t::clear_halt(int) { return wpd::PIPE_OK; }

// Reports success yet records a mismatch, so the cancel itself passes and the following transfers
// stall.
int replay_pipe_t::cancel(uint32_t transaction_id, uint32_t) {
  std::lock_guard<std::mutex> g(lock_);
  refuse("the host cancelled transaction " + std::to_string(transaction_id) + ", which the recording does not hold");
  return wpd::PIPE_OK;
}

int replay_pipe_t::device_status(uint16_t* code, uint32_t) {
  *code = 0x2001;
  return wpd::PIPE_OK;
}

std::string replay_pipe_t::mismatch() const {
  std::lock_guard<std::mutex> g(lock_);
  return mismatch_;
}

// Counts matched writes. Reaching the session's size means that everything was sent, though the
// last answer may still be unread.
size_t replay_pipe_t::played() const {
  std::lock_guard<std::mutex> g(lock_);
  return next_;
}

}  // namespace usbreplay
