#include "tools/pictures.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include <turbojpeg.h>
#include <vips/vips.h>

#include "common/text.h"
#include "platform/file_reads.h"

namespace mk {

namespace {

enum class PictureFormat { none, jpeg, png, tiff };

// libvips keeps process-wide settings: no operation cache (a picture rewritten in place must
// never come back from it) and one worker thread per call (commands already run in parallel).
bool vips_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    if (vips_init("mavikord") != 0) return;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    vips_concurrency_set(1);
    ready = true;
  });
  return ready;
}

struct ImageUnref {
  void operator()(VipsImage* im) const { g_object_unref(im); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

// libvips keeps per-thread buffers and a shared error text; each call leaves neither behind.
struct VipsCallScope {
  ~VipsCallScope() {
    vips_error_clear();
    vips_thread_shutdown();
  }
};

PictureFormat format_of_extension(const std::filesystem::path& path) {
  const std::string ext = ascii_lower(path.extension().string());
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jfif") return PictureFormat::jpeg;
  if (ext == ".png" || ext == ".apng") return PictureFormat::png;
  if (ext == ".tif" || ext == ".tiff") return PictureFormat::tiff;
  return PictureFormat::none;
}

enum class Signature { unknown, jpeg, png, tiff, other };

// Formats known by their first bytes; one known here but not readable (WebP, GIF, BMP, HEIF
// and the other ISO media files) is refused even under a ".jpg" name.
Signature signature_of(std::string_view head) {
  auto starts = [&](std::string_view sig) { return head.substr(0, sig.size()) == sig; };
  if (starts("\xFF\xD8\xFF")) return Signature::jpeg;
  if (starts("\x89PNG\r\n\x1A\n")) return Signature::png;
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4)) ||
      starts(std::string_view("II+\0", 4)) || starts(std::string_view("MM\0+", 4)))
    return Signature::tiff;
  if (starts("GIF87a") || starts("GIF89a") || starts("BM")) return Signature::other;
  if (head.size() >= 12 && starts("RIFF") && head.substr(8, 4) == "WEBP") return Signature::other;
  if (head.size() >= 12 && head.substr(4, 4) == "ftyp") return Signature::other;
  return Signature::unknown;
}

// The format from the first bytes, else from the extension. Opened without waiting and
// checked before any read: a FIFO or a device in the picture's place ("it is not a regular
// file") would otherwise block the read, and the command with it, for ever.
Result<PictureFormat> sniff_format(const std::filesystem::path& source) {
  auto reader = RegularFileReader::open(source.string());
  if (!reader) return fail(reader.error());
  std::array<char, 16> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    auto n = reader->read(head.data() + got, head.size() - got);
    if (!n) return fail(n.error());
    if (*n == 0) break;
    got += *n;
  }
  switch (signature_of(std::string_view(head.data(), got))) {
    case Signature::jpeg: return PictureFormat::jpeg;
    case Signature::png: return PictureFormat::png;
    case Signature::tiff: return PictureFormat::tiff;
    case Signature::other: return PictureFormat::none;
    case Signature::unknown: break;
  }
  return format_of_extension(source);
}

// Opens the picture through the one loader of its format, never the generic one (it would
// also open WebP, HEIF, SVG, PDF…); `fail` makes a damaged picture an error, not grey pixels.
// Only the header is read here.
Image open_picture(const std::filesystem::path& path, PictureFormat format) {
  VipsImage* im = nullptr;
  int rc = -1;
  switch (format) {
    case PictureFormat::jpeg: rc = vips_jpegload(path.c_str(), &im, "fail", TRUE, nullptr); break;
    case PictureFormat::png: rc = vips_pngload(path.c_str(), &im, "fail", TRUE, nullptr); break;
    case PictureFormat::tiff: rc = vips_tiffload(path.c_str(), &im, "fail", TRUE, nullptr); break;
    case PictureFormat::none: return nullptr;
  }
  if (rc != 0) return nullptr;
  return Image(im);
}

std::uint64_t decoded_bytes(const VipsImage* im) {
  return static_cast<std::uint64_t>(im->Xsize) * static_cast<std::uint64_t>(im->Ysize) *
         static_cast<std::uint64_t>(im->Bands) * static_cast<std::uint64_t>(vips_format_sizeof(im->BandFmt));
}

using Step = int (*)(VipsImage*, VipsImage**);

Image apply(Image in, Step step) {
  if (!in) return nullptr;
  VipsImage* out = nullptr;
  if (step(in.get(), &out) != 0) return nullptr;
  return Image(out);
}

int rot90(VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D90, nullptr); }
int rot180(VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D180, nullptr); }
int rot270(VipsImage* in, VipsImage** out) { return vips_rot(in, out, VIPS_ANGLE_D270, nullptr); }
int flip_h(VipsImage* in, VipsImage** out) { return vips_flip(in, out, VIPS_DIRECTION_HORIZONTAL, nullptr); }
int flip_v(VipsImage* in, VipsImage** out) { return vips_flip(in, out, VIPS_DIRECTION_VERTICAL, nullptr); }

// The stored orientation, 1 when missing or outside 1..8.
int stored_orientation(VipsImage* im) {
  int o = 1;
  if (vips_image_get_typeof(im, VIPS_META_ORIENTATION) == 0 || vips_image_get_int(im, VIPS_META_ORIENTATION, &o) != 0)
    return 1;
  return (o >= 1 && o <= 8) ? o : 1;
}

// Turns and mirrors the pixels as the EXIF Orientation value says they are to be shown.
Image upright(Image im, int orientation) {
  switch (orientation) {
    case 2: return apply(std::move(im), flip_h);
    case 3: return apply(std::move(im), rot180);
    case 4: return apply(std::move(im), flip_v);
    case 5: return apply(apply(std::move(im), rot90), flip_h);  // transpose
    case 6: return apply(std::move(im), rot90);
    case 7: return apply(apply(std::move(im), rot90), flip_v);  // transverse
    case 8: return apply(std::move(im), rot270);
    default: return im;
  }
}

// vips_reduce refuses a reduction above a fixed factor on one axis, so a larger one (a tiny
// limit, a long panorama) takes several Lanczos3 steps of at most this factor each.
constexpr double kMaxReductionStep = 300.0;

int step_towards(int current, int target) {
  if (current <= target) return target;
  if (static_cast<double>(current) / target <= kMaxReductionStep) return target;
  return std::max(target, static_cast<int>(std::ceil(current / kMaxReductionStep)));
}

// Resamples to exactly `target` with Lanczos3 over the whole picture. The per-axis scales come
// from the wanted sizes, and gap 0 keeps vips_resize from box-shrinking first.
Image resample_to(Image im, PictureSize target) {
  while (im && (static_cast<std::uint32_t>(im->Xsize) != target.width ||
                static_cast<std::uint32_t>(im->Ysize) != target.height)) {
    const int w = step_towards(im->Xsize, static_cast<int>(target.width));
    const int h = step_towards(im->Ysize, static_cast<int>(target.height));
    VipsImage* out = nullptr;
    if (vips_resize(im.get(), &out, static_cast<double>(w) / im->Xsize, "vscale",
                    static_cast<double>(h) / im->Ysize, "kernel", VIPS_KERNEL_LANCZOS3, "gap", 0.0, nullptr) != 0)
      return nullptr;
    Image next(out);
    if (next->Xsize != w || next->Ysize != h) return nullptr;
    im = std::move(next);
  }
  return im;
}

// Alpha is dropped (transparent pixels keep their stored colour), grey becomes three equal
// channels, 16-bit and float samples become 8 bits.
Image to_rgb8(Image im) {
  if (!im) return nullptr;
  if (vips_image_hasalpha(im.get())) {
    VipsImage* out = nullptr;
    if (vips_extract_band(im.get(), &out, 0, "n", im->Bands - 1, nullptr) != 0) return nullptr;
    im = Image(out);
  }
  if (im->Type != VIPS_INTERPRETATION_sRGB || im->BandFmt != VIPS_FORMAT_UCHAR || im->Bands != 3) {
    VipsImage* out = nullptr;
    if (vips_colourspace(im.get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) == 0) {
      im = Image(out);
    } else {
      vips_error_clear();
      // An untagged layout the colour code can't place: take its first band as grey.
      if (vips_extract_band(im.get(), &out, 0, nullptr) != 0) return nullptr;
      im = Image(out);
    }
  }
  if (im->Bands == 1) {
    VipsImage* bands[3] = {im.get(), im.get(), im.get()};
    VipsImage* out = nullptr;
    if (vips_bandjoin(bands, &out, 3, nullptr) != 0) return nullptr;
    im = Image(out);
  } else if (im->Bands > 3) {
    VipsImage* out = nullptr;
    if (vips_extract_band(im.get(), &out, 0, "n", 3, nullptr) != 0) return nullptr;
    im = Image(out);
  }
  if (im->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    if (vips_cast(im.get(), &out, VIPS_FORMAT_UCHAR, "shift", TRUE, nullptr) != 0) return nullptr;
    im = Image(out);
  }
  return im->Bands == 3 ? std::move(im) : nullptr;
}

struct TjFree {
  void operator()(unsigned char* p) const { tjFree(p); }
};
struct TjDestroy {
  void operator()(void* h) const { tjDestroy(h); }
};

// Baseline JFIF, 4:4:4, the standard tables scaled by `quality`, nothing else in the file.
std::optional<std::string> encode_jpeg(const unsigned char* rgb, int width, int height, int quality) {
  std::unique_ptr<void, TjDestroy> tj(tjInitCompress());
  if (!tj) return std::nullopt;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj.get(), rgb, width, 0, height, TJPF_RGB, &buf, &size, TJSAMP_444, quality, 0);
  std::unique_ptr<unsigned char, TjFree> owned(buf);
  if (rc != 0 || !buf) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buf), size);
}

// Writes the bytes through an 8 KiB buffer; a file that can't be written whole is removed.
bool write_output(const std::filesystem::path& output, const std::string& bytes) {
  std::FILE* f = std::fopen(output.c_str(), "wb");
  if (!f) return false;
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  bool good = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  good = std::fflush(f) == 0 && good;
  good = std::fclose(f) == 0 && good;
  if (!good) {
    std::remove(output.c_str());
    return false;
  }
  std::error_code ec;
  return std::filesystem::exists(output, ec);
}

}  // namespace

PictureSize fitted_size(PictureSize size, std::uint32_t max_size) {
  if (std::max(size.width, size.height) <= max_size) return size;
  const double r = std::min(static_cast<double>(max_size) / size.width, static_cast<double>(max_size) / size.height);
  auto side = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(static_cast<double>(v) * r)));
  };
  return {side(size.width), side(size.height)};
}

std::optional<PictureSize> picture_header_size(const std::filesystem::path& path) {
  const PictureFormat format = format_of_extension(path);
  if (format == PictureFormat::none || !vips_ready()) return std::nullopt;
  // The loader opens the file by name, and would wait for ever on a FIFO there.
  if (special_file_refusal(path.string())) return std::nullopt;
  VipsCallScope scope;
  Image im = open_picture(path, format);
  if (!im) return std::nullopt;
  return PictureSize{static_cast<std::uint32_t>(im->Xsize), static_cast<std::uint32_t>(im->Ysize)};
}

namespace {

// The largest of 8, 4 and 2 that leaves the picture at least twice the limit on its longer
// side, so the resampling still has a reduction of its own to do; 1 when none does.
int load_shrink(PictureSize full, std::uint32_t max_size) {
  const std::uint64_t longer = std::max(full.width, full.height);
  for (int s : {8, 4, 2})
    if (longer / static_cast<std::uint64_t>(s) >= 2ull * max_size && max_size > 0) return s;
  return 1;
}

}  // namespace

namespace {

// The last libvips error as one line, or `otherwise` when it left none.
std::string vips_reason(std::string_view otherwise) {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text.empty() ? std::string(otherwise) : text;
}

struct Decoded {
  Image image;
  PictureSize full;  // the upright picture's size at full scale, whatever scale it was decoded at
};

// Decodes the whole picture and turns it upright. With `max_size`, a JPEG much larger than the
// limit is decoded at a half, quarter or eighth of its size (the decoder scales in the frequency
// domain) and the caller's resampling does the last factor of at least two: 6000 x 4000 to 360
// took 14.5 times as long as libvips' own thumbnailer when every pixel was decoded first.
Result<Decoded> decode_upright(const std::filesystem::path& source, std::optional<std::uint32_t> max_size,
                               bool apply_orientation) {
  if (!vips_ready()) return fail("the picture decoder couldn't start");
  MK_ASSIGN(format, sniff_format(source));
  if (format == PictureFormat::none) return fail("it isn't a JPEG, PNG or TIFF picture");
  Image im = open_picture(source, format);
  if (!im) return fail(vips_reason("the picture's header doesn't read"));
  if (decoded_bytes(im.get()) > kMaxDecodedPictureBytes)
    return fail(std::string("it is too large to decode (") + std::to_string(im->Xsize) + " x " + std::to_string(im->Ysize) +
                " pixels)");
  const int orientation = apply_orientation ? stored_orientation(im.get()) : 1;
  const bool swaps = orientation >= 5;
  const PictureSize full{static_cast<std::uint32_t>(swaps ? im->Ysize : im->Xsize),
                         static_cast<std::uint32_t>(swaps ? im->Xsize : im->Ysize)};
  if (const int shrink = max_size ? load_shrink(full, *max_size) : 1; format == PictureFormat::jpeg && shrink > 1) {
    VipsImage* smaller = nullptr;
    if (vips_jpegload(source.c_str(), &smaller, "fail", TRUE, "shrink", shrink, nullptr) != 0)
      return fail(vips_reason("the picture doesn't decode"));
    im.reset(smaller);
  }
  // The whole picture is decoded here, so a damaged one fails before anything is written.
  Image decoded(vips_image_copy_memory(im.get()));
  im.reset();
  if (!decoded) return fail(vips_reason("the picture doesn't decode"));
  Image turned = upright(std::move(decoded), orientation);
  if (!turned) return fail(vips_reason("the picture couldn't be turned upright"));
  return Decoded{std::move(turned), full};
}

Result<RgbPicture> to_picture(Image rgb) {
  if (!rgb) return fail(vips_reason("the picture couldn't be made 8-bit RGB"));
  if (rgb->Bands != 3 || rgb->BandFmt != VIPS_FORMAT_UCHAR) return fail("the picture couldn't be made 8-bit RGB");
  RgbPicture out;
  out.width = static_cast<std::uint32_t>(rgb->Xsize);
  out.height = static_cast<std::uint32_t>(rgb->Ysize);
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
  // Written straight into the caller's buffer: one full-size copy fewer at the peak of a
  // keyword job, where every megabyte counts against the models' own size.
  Image target(vips_image_new_from_memory(out.pixels.data(), out.pixels.size(), rgb->Xsize, rgb->Ysize, 3, VIPS_FORMAT_UCHAR));
  if (!target || vips_image_write(rgb.get(), target.get()) != 0) return fail(vips_reason("the picture doesn't decode"));
  return out;
}

}  // namespace

Result<RgbPicture> load_picture(const std::filesystem::path& path) {
  VipsCallScope scope;
  auto decoded = decode_upright(path, std::nullopt, true);
  if (!decoded) return fail("couldn't read the picture: " + decoded.error());
  auto picture = to_picture(to_rgb8(std::move(decoded->image)));
  if (!picture) return fail("couldn't read the picture: " + picture.error());
  return picture;
}

Result<RgbPicture> resize_linear(const RgbPicture& picture, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != static_cast<size_t>(picture.width) * picture.height * 3)
    return fail("a picture can't be resized to or from nothing");
  if (width == picture.width && height == picture.height) return picture;
  if (!vips_ready()) return fail("the picture resizer couldn't start");
  VipsCallScope scope;
  Image im(vips_image_new_from_memory(picture.pixels.data(), picture.pixels.size(), static_cast<int>(picture.width),
                                      static_cast<int>(picture.height), 3, VIPS_FORMAT_UCHAR));
  if (!im) return fail(vips_reason("the picture couldn't be resized"));
  im->Type = VIPS_INTERPRETATION_sRGB;
  // Per-axis scales from the wanted sizes, and gap 0 so that no box shrink comes first: the
  // triangle filter alone decides every output sample.
  VipsImage* out = nullptr;
  if (vips_resize(im.get(), &out, static_cast<double>(width) / picture.width, "vscale",
                  static_cast<double>(height) / picture.height, "kernel", VIPS_KERNEL_LINEAR, "gap", 0.0, nullptr) != 0)
    return fail(vips_reason("the picture couldn't be resized"));
  Image sized(out);
  if (static_cast<std::uint32_t>(sized->Xsize) != width || static_cast<std::uint32_t>(sized->Ysize) != height)
    return fail("the picture resized to an unexpected size");
  if (sized->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsImage* cast = nullptr;
    if (vips_cast(sized.get(), &cast, VIPS_FORMAT_UCHAR, nullptr) != 0) return fail(vips_reason("the picture couldn't be resized"));
    sized = Image(cast);
  }
  return to_picture(std::move(sized));
}

bool resize_to_jpeg(const std::filesystem::path& source, const std::filesystem::path& output,
                    std::optional<std::uint32_t> max_size, std::uint8_t quality, bool apply_orientation) {
  VipsCallScope scope;
  auto decoded = decode_upright(source, max_size, apply_orientation);
  if (!decoded) return false;
  Image turned = std::move(decoded->image);
  Image sized = max_size ? resample_to(std::move(turned), fitted_size(decoded->full, *max_size)) : std::move(turned);
  auto rgb = to_picture(to_rgb8(std::move(sized)));
  if (!rgb) return false;
  const int q = std::clamp<int>(quality, 1, 100);
  const auto jpeg = encode_jpeg(rgb->pixels.data(), static_cast<int>(rgb->width), static_cast<int>(rgb->height), q);
  if (!jpeg) return false;
  return write_output(output, *jpeg);
}

namespace {

// "<folder>/<stem>.shrink-XXXXXX.jpg", created exclusively with the picture's own mode, so two
// shrinks of one picture never write into one file. None when it can't be created.
std::optional<std::filesystem::path> make_shrink_temp(const std::filesystem::path& picture) {
  std::filesystem::path base = picture;
  base.replace_extension();
  std::string pattern = base.native() + ".shrink-XXXXXX.jpg";
  // Not the atomic writer: the encoder writes this file by its name, then it is renamed over the picture.
  const int fd = ::mkstemps(pattern.data(), 4);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::stat(picture.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  ::close(fd);
  return std::filesystem::path(pattern);
}

}  // namespace

void shrink_picture(const std::vector<std::filesystem::path>& pictures, std::uint32_t max_size,
                    std::optional<std::uint8_t> quality, bool apply_orientation) {
  for (const auto& picture : pictures) {
    const PictureSize size = picture_header_size(picture).value_or(PictureSize{});
    if (!quality && std::max(size.width, size.height) <= max_size) continue;
    const auto temp = make_shrink_temp(picture);
    if (!temp) continue;
    std::error_code ec;
    if (!resize_to_jpeg(picture, *temp, max_size, quality.value_or(kDefaultShrinkQuality), apply_orientation)) {
      std::filesystem::remove(*temp, ec);
      continue;
    }
    std::filesystem::rename(*temp, picture, ec);
    if (ec) std::filesystem::remove(*temp, ec);
  }
}

}  // namespace mk
