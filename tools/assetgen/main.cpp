// Build-time asset generator: compresses the built interface with Brotli into a C++ source that
// the program compiles in, together with the SHA-256 digests of its scripts.
//
//   assetgen --input DIR --output FILE.cpp [--namespace NS] [--function NAME] [--expect KEY]...
//
// Every regular file below DIR becomes one entry keyed by "/" and its path. With --expect the
// folder must hold exactly the listed keys, so a changed interface build fails here, loudly,
// instead of shipping a page that asks for a file that is not there.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path output;
  std::string ns = "qv::config";
  std::string function = "embedded_assets";
  std::vector<std::string> expected;
};

struct Asset {
  std::string key;
  std::string bytes;
  std::string compressed;
};

[[noreturn]] void die(const std::string& message) {
  std::cerr << "assetgen: " << message << "\n";
  std::exit(1);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) die("missing value after " + a);
      return argv[++i];
    };
    if (a == "--input") o.input = value();
    else if (a == "--output") o.output = value();
    else if (a == "--namespace") o.ns = value();
    else if (a == "--function") o.function = value();
    else if (a == "--expect") o.expected.push_back(value());
    else die("unknown argument " + a);
  }
  if (o.input.empty() || o.output.empty()) die("usage: assetgen --input DIR --output FILE.cpp [--expect KEY]...");
  return o;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& data, const std::string& key) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
  if (out.empty()) out.resize(64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    die("Brotli compression failed for " + key);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool is_script(const std::string& key) {
  return key.size() > 3 && (key.ends_with(".js") || key.ends_with(".mjs"));
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_options(argc, argv);
  if (sodium_init() < 0) die("libsodium failed to initialise");
  std::error_code ec;
  if (!fs::is_directory(o.input, ec)) {
    die("the built interface is missing: " + o.input.string() +
        " is not a folder. Build the interface first (npm ci && npm run build in ui/).");
  }
  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(o.input, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string rel = fs::relative(it->path(), o.input).generic_string();
    assets.push_back({"/" + rel, read_all(it->path()), {}});
  }
  if (ec) die("cannot list " + o.input.string() + ": " + ec.message());
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });

  if (!o.expected.empty()) {
    std::set<std::string> want(o.expected.begin(), o.expected.end()), have;
    for (const auto& a : assets) have.insert(a.key);
    if (want != have) {
      std::string msg = "the built interface in " + o.input.string() + " does not hold exactly the expected files.";
      for (const auto& k : want)
        if (!have.count(k)) msg += "\n  missing:    " + k;
      for (const auto& k : have)
        if (!want.count(k)) msg += "\n  unexpected: " + k;
      die(msg);
    }
  }

  std::ostringstream src;
  src << "// Generated by tools/assetgen from the built interface; do not edit.\n"
      << "#include \"config/assets.hpp\"\n\nnamespace {\n";
  std::vector<std::string> digests;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    Asset& a = assets[i];
    a.compressed = compress(a.bytes, a.key);
    if (is_script(a.key)) digests.push_back(sha256_source(a.bytes));
    src << "// " << a.key << ": " << a.bytes.size() << " bytes, " << a.compressed.size() << " compressed\n"
        << "const unsigned char kAsset" << i << "[] = {";
    for (std::size_t j = 0; j < a.compressed.size(); ++j) {
      if (j % 20 == 0) src << "\n ";
      src << static_cast<unsigned>(static_cast<unsigned char>(a.compressed[j])) << ",";
    }
    src << "\n};\n";
  }
  src << "}  // namespace\n\nnamespace " << o.ns << " {\n\n"
      << "qv::config::AssetTable " << o.function << "() {\n  qv::config::AssetTable t;\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    src << "  t.entries.push_back({" << cpp_string(assets[i].key) << ", {kAsset" << i << ", sizeof kAsset" << i
        << "}});\n";
  }
  for (const auto& d : digests) src << "  t.global_script_digests.push_back(" << cpp_string(d) << ");\n";
  src << "  return t;\n}\n\n}  // namespace " << o.ns << "\n";

  const std::string text = src.str();
  if (fs::exists(o.output, ec) && read_all(o.output) == text) return 0;  // unchanged: no rebuild
  fs::create_directories(o.output.parent_path(), ec);
  const fs::path tmp = o.output.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out || !(out << text) || !out.flush()) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, o.output, ec);
  if (ec) die("cannot write " + o.output.string() + ": " + ec.message());
  return 0;
}
