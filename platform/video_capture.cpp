/*
 * Finds cameras among the /dev/video* nodes and streams frames from one through V4L2 ioctls.
 * Opening lists the nodes afresh, takes the first whose card name matches, picks a format from
 * what the driver lists, then sets it, maps and queues the buffers and turns streaming on, in that
 * order. After that a buffer circulates: the driver fills it, next_frame takes it out and exposes
 * its mapped memory, and give_back queues it again. The camera object owns the descriptor and the
 * mappings, so destroying it also undoes a start that stopped halfway.
 */
#include "platform/video_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/file.h"

namespace tavrin {

namespace {

// Both the number asked of the driver and the most that map_buffers will map.
constexpr uint32_t buffer_count = 4;
constexpr size_t card_name_units = 64;

bool is_compressed(camera_pixels pixels) { return pixels == camera_pixels::mjpeg; }

// Orders two acceptable offers: true when `a` is the better one.
bool better_offer(const camera_format& a, const camera_format& b, uint32_t width, uint32_t height) {
  // An offer fits only when both sides reach the request; one that fits beats one that does not,
  // whatever their sizes.
  bool a_fits = a.width >= width && a.height >= height;
  bool b_fits = b.width >= width && b.height >= height;
  if (a_fits != b_fits) return a_fits;
  // Fitting offers compare by excess width plus excess height, less being better; the others by
  // area, more being better. For a request of 1280x720, 1920x1080 scores 640 + 360 = 1000 and
  // loses to 1280x960 with 0 + 240 = 240.
  uint64_t a_key = a_fits ? uint64_t(a.width - width) + (a.height - height) : uint64_t(a.width) * a.height;
  uint64_t b_key = b_fits ? uint64_t(b.width - width) + (b.height - height) : uint64_t(b.width) * b.height;
  if (a_key != b_key) return a_fits ? a_key < b_key : a_key > b_key;
  // False when both are compressed or both are not, so the offer found earlier stays chosen.
  return !is_compressed(a.pixels) && is_compressed(b.pixels);
}

// A signal can interrupt an ioctl before it has done its work; repeating it keeps EINTR from being
// taken for a device failure.
int retrying_ioctl(int fd, unsigned long request, void* argument) {
  int rc;
  do {
    rc = ioctl(fd, request, argument);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Reads errno, so call it before anything else can overwrite the failed call's value.
std::string failure(const char* call) { return std::string(call) + " failed: " + std::strerror(errno); }

std::u16string card_name_of(const v4l2_capability& caps) {
  const char* card = reinterpret_cast<const char*>(caps.card);
  // The card field has a fixed size, so the scan for the terminator stops at its end.
  std::u16string name = utf8_to_utf16(std::string_view(card, strnlen(card, sizeof caps.card)));
  if (name.size() > card_name_units) name.resize(card_name_units);
  return name;
}

bool can_capture(const v4l2_capability& caps) {
  // A device may have several nodes: capabilities then describes the whole device and device_caps
  // this node alone, so the narrower set decides when the driver supplies it.
  uint32_t bits = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  return (bits & V4L2_CAP_VIDEO_CAPTURE) && (bits & V4L2_CAP_STREAMING);
}

void add_frame_sizes(int fd, uint32_t fourcc, uint32_t width, uint32_t height, std::vector<camera_format_offer>& offers) {
  v4l2_frmsizeenum size{};
  size.pixel_format = fourcc;
  // The driver ends the list by failing the ioctl for the first index past it.
  for (size.index = 0; retrying_ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      offers.push_back({fourcc, size.discrete.width, size.discrete.height});
      continue;
    }
    // A range: the requested size brought inside it, and its largest size.
    const v4l2_frmsize_stepwise& range = size.stepwise;
    // A step of zero would divide by zero below; one leaves the size as it is.
    uint32_t step_w = std::max(1u, range.step_width), step_h = std::max(1u, range.step_height);
    uint32_t w = std::clamp(width, range.min_width, range.max_width);
    uint32_t h = std::clamp(height, range.min_height, range.max_height);
    // Rounds up to the driver's grid, counted from the minimum. With minimum 160, step 16 and
    // width 645: (485 + 15) / 16 = 31 steps, so 160 + 496 = 656.
    w = range.min_width + (w - range.min_width + step_w - 1) / step_w * step_w;
    h = range.min_height + (h - range.min_height + step_h - 1) / step_h * step_h;
    // Rounding up can pass the maximum, hence the second limit.
    offers.push_back({fourcc, std::min(w, range.max_width), std::min(h, range.max_height)});
    offers.push_back({fourcc, range.max_width, range.max_height});
    // A range is reported as a single entry, so there is no further index to ask for.
    return;
  }
}

std::vector<camera_format_offer> listed_offers(int fd, uint32_t width, uint32_t height) {
  std::vector<camera_format_offer> offers;
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0; retrying_ioctl(fd, VIDIOC_ENUM_FMT, &description) == 0; ++description.index)
    if (camera_pixels_of(description.pixelformat) != camera_pixels::none)
      add_frame_sizes(fd, description.pixelformat, width, height, offers);
  return offers;
}

class v4l2_camera final : public camera_device {
 public:
  explicit v4l2_camera(int fd) : fd_(fd) {}
  // Streaming stops before the buffers are unmapped, and the descriptor closes last because the
  // ioctl needs it. Entries that map_buffers never reached still hold MAP_FAILED and are skipped.
  ~v4l2_camera() override {
    if (streaming_) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      retrying_ioctl(fd_, VIDIOC_STREAMOFF, &type);
    }
    for (const mapping& m : buffers_)
      if (m.start != MAP_FAILED) munmap(m.start, m.length);
    close(fd_);
  }

  // Each step runs only when the one before succeeded, and the failing step fills in `error`.
  bool start(uint32_t width, uint32_t height, std::string& error) {
    camera_format chosen;
    if (!choose_camera_format(listed_offers(fd_, width, height), width, height, chosen)) {
      error = "no accepted camera format";
      return false;
    }
    return set_format(chosen, error) && map_buffers(error) && start_streaming(error);
  }

  const camera_stream_format& format() const override { return format_; }

  // Only one held buffer is remembered, so give_back must come before the next call that may
  // return a frame.
  frame_wait next_frame(uint32_t timeout_ms, camera_frame& frame) override {
    pollfd waiting{fd_, POLLIN, 0};
    int ready = poll(&waiting, 1, int(timeout_ms));
    // A signal ends the wait early as an ordinary empty result; the caller simply asks again.
    if (ready < 0) return errno == EINTR ? frame_wait::none : frame_wait::gone;
    if (ready == 0) return frame_wait::none;
    if (waiting.revents & (POLLERR | POLLHUP | POLLNVAL)) return frame_wait::gone;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    // The node is opened non-blocking, so a wake-up without a finished buffer yields EAGAIN here
    // instead of a sleep beyond the time-out.
    if (retrying_ioctl(fd_, VIDIOC_DQBUF, &buffer) < 0) return errno == EAGAIN ? frame_wait::none : frame_wait::gone;
    if (buffer.index >= buffers_.size()) return frame_wait::gone;
    held_ = int32_t(buffer.index);
    // Points straight into the mapped buffer, without a copy; once the buffer is given back the
    // driver may overwrite it.
    frame.data = static_cast<const uint8_t*>(buffers_[buffer.index].start);
    // The byte count comes from the driver and is capped so that a reader stays inside the
    // mapping.
    frame.bytes = std::min<size_t>(buffer.bytesused, buffers_[buffer.index].length);
    return frame_wait::got;
  }

  void give_back() override {
    // Nothing is held before the first frame or after an earlier give_back, so a repeated call
    // does nothing.
    if (held_ < 0) return;
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = uint32_t(held_);
    retrying_ioctl(fd_, VIDIOC_QBUF, &buffer);
    held_ = -1;
  }

 private:
  struct mapping {
    void* start = MAP_FAILED;
    size_t length = 0;
  };

  bool set_format(const camera_format& chosen, std::string& error) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = chosen.width;
    format.fmt.pix.height = chosen.height;
    format.fmt.pix.pixelformat = chosen.fourcc;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // The driver may adjust the request and writes what it really set into the same structure;
    // size, stride and pixel layout are therefore read back from there, not from `chosen`.
    if (retrying_ioctl(fd_, VIDIOC_S_FMT, &format) < 0) {
      error = failure("VIDIOC_S_FMT");
      return false;
    }
    format_.pixels = camera_pixels_of(format.fmt.pix.pixelformat);
    if (format_.pixels == camera_pixels::none) {
      error = "VIDIOC_S_FMT gave a format that is not accepted";
      return false;
    }
    format_.width = format.fmt.pix.width;
    format_.height = format.fmt.pix.height;
    format_.stride = format_.pixels == camera_pixels::mjpeg ? 0 : format.fmt.pix.bytesperline;
    return true;
  }

  bool map_buffers(std::string& error) {
    v4l2_requestbuffers request{};
    request.count = buffer_count;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (retrying_ioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count == 0) {
      error = failure("VIDIOC_REQBUFS");
      return false;
    }
    // The driver may grant fewer or more buffers than requested; any beyond the limit are neither
    // mapped nor queued.
    buffers_.resize(std::min(request.count, buffer_count));
    for (uint32_t i = 0; i < buffers_.size(); ++i) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (retrying_ioctl(fd_, VIDIOC_QUERYBUF, &buffer) < 0) {
        error = failure("VIDIOC_QUERYBUF");
        return false;
      }
      buffers_[i].length = buffer.length;
      // The offset from VIDIOC_QUERYBUF tells mmap which buffer is meant.
      buffers_[i].start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buffer.m.offset);
      if (buffers_[i].start == MAP_FAILED) {
        error = failure("mmap");
        return false;
      }
      // Queued before streaming starts, so the driver has somewhere to put the first frames.
      if (retrying_ioctl(fd_, VIDIOC_QBUF, &buffer) < 0) {
        error = failure("VIDIOC_QBUF");
        return false;
      }
    }
    return true;
  }

  bool start_streaming(std::string& error) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (retrying_ioctl(fd_, VIDIOC_STREAMON, &type) < 0) {
      error = failure("VIDIOC_STREAMON");
      return false;
    }
    // Set only after success, so the destructor stops only a stream that runs.
    streaming_ = true;
    return true;
  }

  int fd_;
  bool streaming_ = false;
  // Index of the buffer taken from the driver, -1 when none is.
  int32_t held_ = -1;
  std::vector<mapping> buffers_;
  camera_stream_format format_;
};

// The node numbers of /dev/video*, ascending.
std::vector<uint32_t> video_node_numbers() {
  std::vector<uint32_t> numbers;
  std::error_code failed;
  // With the error code passed, an unreadable /dev gives an empty list rather than an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", failed)) {
    std::string name = entry.path().filename().string();
    if (name.size() <= 5 || name.compare(0, 5, "video") != 0) continue;
    std::string digits = name.substr(5);
    // At most six digits keeps the number well within 32 bits.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    numbers.push_back(uint32_t(std::stoul(digits)));
  }
  // Directory order is unspecified; sorting numbers, not names, puts video2 before video10.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

int open_node(const std::string& path) { return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

}  // namespace

camera_pixels camera_pixels_of(uint32_t fourcc) {
  switch (fourcc) {
    case camera_fourcc('Y', 'U', 'Y', 'V'): return camera_pixels::yuyv;
    case camera_fourcc('M', 'J', 'P', 'G'): return camera_pixels::mjpeg;
    case camera_fourcc('R', 'G', 'B', '3'): return camera_pixels::rgb24;
    case camera_fourcc('B', 'G', 'R', '3'): return camera_pixels::bgr24;
    case camera_fourcc('X', 'R', '2', '4'):
    case camera_fourcc('B', 'G', 'R', '4'): return camera_pixels::bgrx;
    default: return camera_pixels::none;
  }
}

// Keeps the best offer so far in one pass; `chosen` stays untouched when none is acceptable.
bool choose_camera_format(const std::vector<camera_format_offer>& offers, uint32_t width, uint32_t height,
                          camera_format& chosen) {
  bool found = false;
  for (const camera_format_offer& offer : offers) {
    camera_format candidate{camera_pixels_of(offer.fourcc), offer.fourcc, offer.width, offer.height};
    if (candidate.pixels == camera_pixels::none || offer.width == 0 || offer.height == 0) continue;
    if (!found || better_offer(candidate, chosen, width, height)) chosen = candidate;
    found = true;
  }
  return found;
}

std::unique_ptr<camera_device> open_v4l2_camera(std::u16string_view name, uint32_t width, uint32_t height,
                                                std::string& error) {
  for (const camera_node& node : list_camera_nodes()) {
    // Compares with the name as list_camera_nodes shortens it, so pass a name obtained from there.
    if (node.card != name) continue;
    int fd = open_node(node.path);
    if (fd < 0) {
      error = failure("open");
      return nullptr;
    }
    auto camera = std::make_unique<v4l2_camera>(fd);
    // On failure the camera's destructor releases the descriptor and any mappings.
    if (!camera->start(width, height, error)) return nullptr;
    return camera;
  }
  error = "no capture device of that name";
  return nullptr;
}

std::vector<camera_node> list_camera_nodes() {
  std::vector<camera_node> nodes;
  for (uint32_t number : video_node_numbers()) {
    std::string path = "/dev/video" + std::to_string(number);
    int fd = open_node(path);
    // A node that cannot be opened is left out, and the search goes on.
    if (fd < 0) continue;
    v4l2_capability caps{};
    if (retrying_ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 && can_capture(caps)) nodes.push_back({path, card_name_of(caps)});
    close(fd);
  }
  return nodes;
}

}  // namespace tavrin
