// Build-time tool: packs every file of the built page folder, Brotli-compressed, into one
// generated C++ source that defines mk::embedded_assets().
//   mk_embed_assets <page folder> <output .cpp>
// The output is rewritten only when a file changed, so an unchanged page rebuilds nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string mime_of(const std::string& name) {
  auto ext = fs::path(name).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".ico", "image/x-icon"}, {".webp", "image/webp"},
      {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}, {".map", "application/json"}, {".bin", "application/octet-stream"},
  };
  for (auto& [e, t] : types)
    if (ext == e) return t;
  return "application/octet-stream";
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: mk_embed_assets <page folder> <output .cpp>\n";
    return 2;
  }
  fs::path root = argv[1], out = argv[2];
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  if (ec || files.empty()) {
    std::cerr << "mk_embed_assets: no page files in " << root << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  // What the output was made from; the same list means the same output.
  std::string signature;
  for (const auto& f : files) {
    auto t = fs::last_write_time(f).time_since_epoch().count();
    signature += fs::relative(f, root).generic_string() + "|" + std::to_string(fs::file_size(f)) + "|" +
                 std::to_string(t) + "\n";
  }
  fs::path stamp = out;
  stamp += ".inputs";
  if (fs::exists(out) && fs::exists(stamp) && read_all(stamp) == signature) return 0;

  std::ostringstream code;
  code << "// Made by mk_embed_assets from the built page; do not edit.\n"
       << "#include \"app/config.h\"\n\nnamespace mk {\n\nnamespace {\n\n";
  std::ostringstream table;
  size_t index = 0;
  for (const auto& f : files) {
    std::string raw = read_all(f);
    size_t size = BrotliEncoderMaxCompressedSize(raw.size());
    if (size == 0) size = raw.size() + 64;
    std::string packed(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                               reinterpret_cast<const uint8_t*>(raw.data()), &size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
      std::cerr << "mk_embed_assets: couldn't compress " << f << "\n";
      return 1;
    }
    packed.resize(size);
    code << "const unsigned char a" << index << "[] = {";
    for (size_t i = 0; i < packed.size(); ++i) {
      if (i % 24 == 0) code << "\n";
      code << static_cast<unsigned>(static_cast<unsigned char>(packed[i])) << ",";
    }
    code << "0};\n";
    std::string rel = "/" + fs::relative(f, root).generic_string();
    table << "    {" << c_string(rel) << ", " << c_string(mime_of(rel)) << ", a" << index << ", " << packed.size()
          << ", " << raw.size() << "},\n";
    ++index;
  }
  code << "\nconst EmbeddedAsset kAssets[] = {\n" << table.str() << "};\n\n}  // namespace\n\n"
       << "std::span<const EmbeddedAsset> embedded_assets() { return kAssets; }\n\n}  // namespace mk\n";

  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << code.str();
    if (!o) {
      std::cerr << "mk_embed_assets: couldn't write " << tmp << "\n";
      return 1;
    }
  }
  fs::rename(tmp, out);
  std::ofstream(stamp, std::ios::binary | std::ios::trunc) << signature;
  return 0;
}
