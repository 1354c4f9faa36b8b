// Build tool: compresses every file of the front-end output folder with Brotli and writes
// a C++ source holding the embedded-file table, with the content type of each file and
// the policy hashes of the script files and of the pages' inline scripts.
//
//   embed_assets <front-end output folder> <output .cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string key;
  std::string content_type;
  std::vector<std::uint8_t> compressed;
  std::size_t original_size = 0;
  std::vector<std::string> page_hashes;
};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string content_type_for(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},         {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},    {".css", "text/css"},           {".svg", "image/svg+xml"},
      {".png", "image/png"},          {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},          {".webp", "image/webp"},        {".ico", "image/x-icon"},
      {".json", "application/json"},  {".wasm", "application/wasm"},  {".woff2", "font/woff2"},
      {".woff", "font/woff"},         {".txt", "text/plain"},         {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
  };
  auto it = types.find(lower(path.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

bool is_text(const std::string& type) {
  return type.starts_with("text/") || type == "image/svg+xml" || type == "application/json" ||
         type == "application/manifest+json";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// 'sha256-<base64>' of the bytes, as a policy source.
std::string policy_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

// The HTML parser turns CR LF and lone CR into LF before a script's text is hashed.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool has_src_attribute(std::string_view attributes) {
  std::string lowered = lower(std::string(attributes));
  for (std::size_t at = lowered.find("src"); at != std::string::npos; at = lowered.find("src", at + 1)) {
    bool starts = at == 0 || std::isspace(static_cast<unsigned char>(lowered[at - 1]));
    std::size_t after = at + 3;
    while (after < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[after]))) ++after;
    bool ends = after >= lowered.size() || lowered[after] == '=' || lowered[after] == '>' || lowered[after] == '/';
    if (starts && ends) return true;
  }
  return false;
}

// Hashes of the inline script elements of a page, in document order.
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  std::string lowered = lower(html);
  std::size_t at = 0;
  while ((at = lowered.find("<script", at)) != std::string::npos) {
    std::size_t name_end = at + 7;
    if (name_end < lowered.size() && !std::isspace(static_cast<unsigned char>(lowered[name_end])) &&
        lowered[name_end] != '>' && lowered[name_end] != '/') {
      at = name_end;
      continue;
    }
    std::size_t tag_end = lowered.find('>', name_end);
    if (tag_end == std::string::npos) break;
    std::size_t close = lowered.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    if (!has_src_attribute(std::string_view(html).substr(name_end, tag_end - name_end))) {
      hashes.push_back(policy_hash(normalize_newlines(std::string_view(html).substr(tag_end + 1, close - tag_end - 1))));
    }
    at = close + 8;
  }
  return hashes;
}

std::vector<std::uint8_t> brotli(const std::string& bytes, bool text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data())) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string render(const std::vector<Entry>& entries, const std::vector<std::string>& global_hashes) {
  std::ostringstream out;
  out << "// Generated by embed_assets; do not edit.\n"
         "#include <cstdint>\n#include <string_view>\n\n#include \"desktop/generated_assets.h\"\n\n"
         "namespace kestrova::platform {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "const std::uint8_t kBytes" << i << "[] = {";
    for (std::size_t b = 0; b < entries[i].compressed.size(); ++b) {
      out << (b % 24 == 0 ? "\n " : "") << static_cast<unsigned>(entries[i].compressed[b]) << ',';
    }
    out << "\n};\n";
    if (!entries[i].page_hashes.empty()) {
      out << "constexpr std::string_view kPageHashes" << i << "[] = {";
      for (const std::string& hash : entries[i].page_hashes) out << cpp_literal(hash) << ", ";
      out << "};\n";
    }
  }
  if (!global_hashes.empty()) {
    out << "\nconstexpr std::string_view kGlobalHashes[] = {";
    for (const std::string& hash : global_hashes) out << "\n    " << cpp_literal(hash) << ',';
    out << "\n};\n";
  }
  out << "\nconst EmbeddedAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cpp_literal(entries[i].key) << ", " << cpp_literal(entries[i].content_type) << ", kBytes" << i << ", "
        << entries[i].original_size << "u, ";
    if (entries[i].page_hashes.empty()) {
      out << "{}";
    } else {
      out << "kPageHashes" << i;
    }
    out << "},\n";
  }
  out << "};\n\n}  // namespace\n\n"
         "const EmbeddedAssetTable& embedded_asset_table() noexcept {\n"
         "  static const EmbeddedAssetTable table{kAssets, "
      << (global_hashes.empty() ? "{}" : "kGlobalHashes")
      << "};\n  return table;\n}\n\n}  // namespace kestrova::platform\n";
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <front-end output folder> <output .cpp>\n";
    return 2;
  }
  try {
    fs::path root = argv[1];
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> scripts;  // key, hash
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      std::string key = "/" + fs::relative(item.path(), root).generic_string();
      std::string bytes = read_file(item.path());
      Entry entry;
      entry.key = key;
      entry.content_type = content_type_for(item.path());
      entry.original_size = bytes.size();
      entry.compressed = brotli(bytes, is_text(entry.content_type));
      if (entry.content_type == "text/javascript") scripts.emplace_back(key, policy_hash(bytes));
      if (entry.content_type == "text/html") entry.page_hashes = inline_script_hashes(bytes);
      entries.push_back(std::move(entry));
    }
    if (entries.empty()) throw std::runtime_error("no files in " + root.string());
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::sort(scripts.begin(), scripts.end());
    std::vector<std::string> global_hashes;
    for (auto& [key, hash] : scripts) global_hashes.push_back(hash);

    std::string text = render(entries, global_hashes);
    fs::path output = argv[2];
    fs::path temporary = output;
    temporary += ".tmp";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
