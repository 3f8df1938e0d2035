/*
 * Assembles a small client build on disk from two copied programs and three generated files.
 * MakeClientBuild checks the executable name before touching the disk, then writes file after file
 * and passes on the first failure. A program's trailer has to go on after its content, since
 * copying or writing a file replaces all of it. ReadStamp undoes what StampVersion does, and the
 * two agree on the format through kStampKey.
 */
#include "release-fixture/client_build.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

namespace releasefixture {

namespace {

namespace stdfs = std::filesystem;

// The leading line feed is part of the key, so the text counts only at the start of a line. With
// the key's 21 characters, kMaxTrailer comes to 69 bytes.
constexpr std::string_view kStampKey = "\nzarvo-build-version=";
// The longest trailer: the key, four 11-character numbers, three dots and the line feed.
constexpr std::size_t kMaxTrailer = kStampKey.size() + 4 * 11 + 3 + 1;

// Appends the low `bytes` bytes of `value`, lowest first: 1128 (0x468) in 4 bytes becomes 68 04 00
// 00. `bytes` must not exceed 4, as shifting this type by 32 or more is undefined.
void PutLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// One 16x16 image of 32 bits per pixel: the icon directory, its one entry,
// the bitmap header, the colour pixels (a blue square) and the mask.
std::string Icon() {
  constexpr std::uint32_t kSide = 16;
  constexpr std::uint32_t kPixels = kSide * kSide * 4;
  constexpr std::uint32_t kMask = kSide * 4;  // one bit a pixel, rows padded to 32 bits
  constexpr std::uint32_t kImage = 40 + kPixels + kMask;
  std::string ico;
  PutLe(ico, 0, 2);  // reserved
  PutLe(ico, 1, 2);  // type: icon
  PutLe(ico, 1, 2);  // one image
  ico.push_back(static_cast<char>(kSide));
  ico.push_back(static_cast<char>(kSide));
  ico.push_back(0);     // no palette
  ico.push_back(0);     // reserved
  PutLe(ico, 1, 2);     // planes
  PutLe(ico, 32, 2);    // bits per pixel
  PutLe(ico, kImage, 4);
  PutLe(ico, 6 + 16, 4);  // the image follows the directory
  PutLe(ico, 40, 4);      // BITMAPINFOHEADER
  PutLe(ico, kSide, 4);
  PutLe(ico, 2 * kSide, 4);  // colour and mask rows together
  PutLe(ico, 1, 2);
  PutLe(ico, 32, 2);
  PutLe(ico, 0, 4);  // uncompressed
  PutLe(ico, kPixels + kMask, 4);
  for (int i = 0; i < 4; ++i) PutLe(ico, 0, 4);  // resolution, colours
  for (std::uint32_t i = 0; i < kSide * kSide; ++i) PutLe(ico, 0xFF2060C0, 4);  // BGRA
  ico.append(kMask, '\0');  // every pixel drawn
  return ico;
}

// The first bytes of a PE image: the DOS header pointing at a PE signature.
std::string DllHeader() {
  std::string dll = "MZ";
  dll.resize(0x3C, '\0');
  PutLe(dll, 0x40, 4);
  // The 0x3C bytes and the 4-byte field put the signature at 0x40, as that field says. The
  // explicit length keeps the two zero bytes, where a plain literal would end.
  dll += std::string_view("PE\0\0", 4);
  dll.append(20, '\0');
  return dll;
}

errors::Status Write(const stdfs::path& path, std::string_view content) {
  std::error_code ec;
  stdfs::create_directories(path.parent_path(), ec);
  if (ec) return errors::Failf("{}: {}", path.parent_path().string(), ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Closing flushes the buffer, so this one check covers a failed open, write or flush.
  if (!out) return errors::Failf("cannot write {}", path.string());
  return {};
}

errors::Status CopyProgram(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  stdfs::create_directories(to.parent_path(), ec);
  if (!ec) stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return errors::Failf("copy {} to {}: {}", from.string(), to.string(), ec.message());
  // StampVersion appends to the copy next, so the owner needs write permission even if the source
  // file had none.
  stdfs::permissions(to, stdfs::perms::owner_all | stdfs::perms::group_read | stdfs::perms::group_exec |
                             stdfs::perms::others_read | stdfs::perms::others_exec, ec);
  return {};
}

// A separator or a drive colon could lead out of the build folder, and "." and ".." name folders.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

}  // namespace

errors::Status StampVersion(const stdfs::path& path, const tavrilon::core::Version& version) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string trailer = fmt::format("{}{}\n", kStampKey, version.String());
  out.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
  out.close();
  if (!out) return errors::Failf("stamp {}: cannot append to the file", path.string());
  return {};
}

std::optional<tavrilon::core::Version> ReadStamp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  const std::streamoff take = std::min<std::streamoff>(size, static_cast<std::streamoff>(kMaxTrailer));
  std::string tail(static_cast<std::size_t>(take), '\0');
  in.seekg(size - take);
  if (!in.read(tail.data(), take)) return std::nullopt;
  const std::size_t key = tail.rfind(kStampKey);
  if (key == std::string::npos || tail.back() != '\n') return std::nullopt;
  // In a 69-byte tail that trailer's key is at 40, and the text has 69 - 1 - 40 - 21 = 7
  // characters.
  const std::string_view text =
      std::string_view(tail).substr(key + kStampKey.size(), tail.size() - 1 - key - kStampKey.size());
  auto version = tavrilon::core::ParseVersion(text);
  if (!version) return std::nullopt;
  return *version;
}

errors::Result<std::vector<std::string>> MakeClientBuild(const stdfs::path& folder, const ClientBuild& build) {
  const auto wrap = [](const errors::Error& e) { return errors::Fail(e.Wrap("client build")); };
  if (!IsPlainName(build.executable_name)) {
    return errors::Failf("client build: invalid executable name {:?}", build.executable_name);
  }
  // The indexes used below and the order promised to the caller both depend on this order.
  const std::vector<std::string> files = {build.executable_name, "zarvod.exe", "appicon.ico",
                                          "shellext/zarvoext.dll", "resources/about.txt"};
  const std::string version = build.version.String();
  for (const auto& [program, name] : {std::pair{&build.app, &files[0]}, std::pair{&build.daemon, &files[1]}}) {
    if (auto copied = CopyProgram(*program, folder / *name); !copied) return wrap(copied.error());
    if (auto stamped = StampVersion(folder / *name, build.version); !stamped) return wrap(stamped.error());
  }
  if (auto ok = Write(folder / files[2], Icon()); !ok) return wrap(ok.error());
  if (auto ok = Write(folder / files[3], DllHeader()); !ok) return wrap(ok.error());
  if (auto ok = StampVersion(folder / files[3], build.version); !ok) return wrap(ok.error());
  if (auto ok = Write(folder / files[4], fmt::format("version {}\n", version)); !ok) return wrap(ok.error());
  return files;
}

}  // namespace releasefixture
