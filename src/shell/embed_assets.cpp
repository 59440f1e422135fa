// Build tool: compresses every file of the page's build output with Brotli and writes a C++
// source holding the bytes, the content types (from each file's extension), the sizes, the
// main module's path and the SHA-256 text of every script file. It knows no file by name but
// index.html: the main module is the one module script the page loads, and every other script
// must be named by the page or by another script (lazily loaded modules, shared chunks).
//
//   tavrino-embed DIST_DIR OUTPUT.cpp [NAMESPACE]   (NAMESPACE defaults to "generated")
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), {}};
}

// Exact content types: a module served with another type does not run at all.
std::string content_type(const fs::path& p) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},     {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},       {".svg", "image/svg+xml"},  {".png", "image/png"},
        {".ico", "image/x-icon"},   {".json", "application/json"}, {".woff2", "font/woff2"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},
    };
    auto it = types.find(p.extension().string());
    if (it == types.end()) throw std::runtime_error("no content type known for " + p.string());
    return it->second;
}

std::string brotli(const std::string& in, bool text) {
    std::size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
    if (out_size == 0) out_size = in.size() + 1024;
    std::string out(out_size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &out_size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("Brotli compression failed");
    }
    out.resize(out_size);
    return out;
}

// "'sha256-" + Base64 of the digest + "'": 53 characters.
std::string sha256_source(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr)) {
        throw std::runtime_error("SHA-256 failed");
    }
    unsigned char b64[128];
    int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string c_string(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

// The module scripts the page loads, and every local path it refers to ("/..." in src or href).
struct PageRefs {
    std::vector<std::string> module_scripts;
    std::vector<std::string> local_paths;
};

PageRefs page_refs(const std::string& html) {
    static const std::regex module(R"re(<script\b[^>]*\btype="module"[^>]*\bsrc="([^"]+)")re");
    static const std::regex local(R"re(\b(?:src|href)="(/[^"]*)")re");
    PageRefs refs;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), module); it != std::sregex_iterator(); ++it) {
        refs.module_scripts.push_back((*it)[1]);
    }
    for (auto it = std::sregex_iterator(html.begin(), html.end(), local); it != std::sregex_iterator(); ++it) {
        refs.local_paths.push_back((*it)[1]);
    }
    return refs;
}

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s DIST_DIR OUTPUT.cpp [NAMESPACE]\n", argv[0]);
        return 2;
    }
    try {
        fs::path dist = argv[1];
        std::string ns = argc == 4 ? argv[3] : "generated";
        if (!std::regex_match(ns, std::regex("[A-Za-z_][A-Za-z0-9_]*"))) throw std::runtime_error("bad namespace " + ns);
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (e.is_regular_file()) paths.push_back("/" + fs::relative(e.path(), dist).generic_string());
        }
        std::sort(paths.begin(), paths.end());
        auto in_output = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
        if (!in_output("/index.html")) throw std::runtime_error(dist.string() + " has no index.html");

        std::map<std::string, std::string> plain;  // path -> bytes
        for (const auto& p : paths) plain[p] = read_file(dist / p.substr(1));

        PageRefs refs = page_refs(plain["/index.html"]);
        if (refs.module_scripts.size() != 1) throw std::runtime_error("index.html must load exactly one module script");
        const std::string main_path = refs.module_scripts[0];
        for (const auto& p : refs.local_paths) {
            if (!in_output(p)) throw std::runtime_error("index.html refers to " + p + ", which is not in the build output");
        }
        // Every other script is loaded by another one (a lazily loaded module, or a chunk the
        // modules share) or preloaded by the page. One that nothing loads would be dead weight
        // in the executable, or a sign the build went wrong.
        std::vector<std::string> scripts{main_path};
        for (const auto& p : paths) {
            if (!is_script(p) || p == main_path) continue;
            bool loaded = std::find(refs.local_paths.begin(), refs.local_paths.end(), p) != refs.local_paths.end();
            for (const auto& [q, text] : plain) {
                if (q != p && is_script(q) && text.find(file_name(p)) != std::string::npos) loaded = true;
            }
            if (!loaded) throw std::runtime_error("no page or script loads " + p);
            scripts.push_back(p);
        }

        std::ostringstream src;
        src << "// Generated by tavrino-embed from the page's build output. Do not edit.\n"
               "#include \"shell/ui_assets.hpp\"\n\nnamespace tavrino::shell::" << ns << " {\nnamespace {\n";
        std::ostringstream table;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto& p = paths[i];
            const std::string& bytes = plain[p];
            std::string type = content_type(p);
            bool text = type.rfind("text/", 0) == 0 || type == "image/svg+xml" || type == "application/json";
            std::string packed = brotli(bytes, text);
            src << "// " << p << "\nconst unsigned char asset" << i << "[] = {";
            for (std::size_t b = 0; b < packed.size(); ++b) {
                if (b % 24 == 0) src << "\n";
                src << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
            }
            src << "\n};\n";
            table << "    {" << c_string(p) << ", " << c_string(type) << ", asset" << i << ", sizeof asset" << i
                  << ", " << bytes.size() << "u},\n";
        }
        src << "\nconst UiAsset assets[] = {\n" << table.str() << "};\n\n";
        src << "// The main module first, then the lazily loaded ones.\nconst UiScriptDigest scripts[] = {\n";
        for (const auto& p : scripts) src << "    {" << c_string(p) << ", " << c_string(sha256_source(plain[p])) << "},\n";
        src << "};\n}  // namespace\n\n"
            << "extern const UiBuildOutput kUiBuild = {assets, " << paths.size() << "u, " << c_string(main_path)
            << ", scripts, " << scripts.size() << "u};\n"
            << "\n}  // namespace tavrino::shell::" << ns << "\n";

        // Rewritten only when it changes, so an unchanged page does not recompile.
        fs::path out = argv[2];
        std::string text = src.str();
        std::error_code ec;
        if (fs::exists(out, ec) && read_file(out) == text) return 0;
        fs::path tmp = out;
        tmp += ".tmp";
        {
            std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
            o << text;
            if (!o) throw std::runtime_error("cannot write " + tmp.string());
        }
        fs::rename(tmp, out);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrino-embed: %s\n", e.what());
        return 1;
    }
}
