/*
 * Gives the fuzz targets one temporary folder per process and a helper that writes input bytes to
 * a file. The folder is made on the first call of scratch_dir() and removed when static objects
 * are destroyed.
 */
#include <stdlib.h>

#include <fstream>
#include <string>

#include "targets.h"

namespace vandrel::fuzz {
namespace {

namespace fs = std::filesystem;

class Scratch {
public:
    Scratch() {
        // mkdtemp fills in the X characters in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "vandrel-fuzz-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~Scratch() {
        // The error_code form keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

const fs::path& scratch_dir() {
    static const Scratch scratch;
    return scratch.path();
}

void write_file(const fs::path& path, Input data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace vandrel::fuzz
