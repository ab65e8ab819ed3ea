// One stand-in for the outside programs, on every platform: copied or linked under the
// name of the program it plays ("ffmpeg", "qaac64.exe", "afconvert", ...). It records
// each run's arguments, one line per run, in "<its path>.runs", answers the probes
// (ffmpeg's encoder list, qaac's --check) and "encodes" and "decodes" by copying the
// input WAV to the output, so that a run goes through with the real engine.
//
// A test scripts one copy with files beside it instead: when any of "<its path>.stderr",
// ".stdout", ".sleep" or ".status" exists, the copy prints the first to standard error
// and the second to standard output, then sleeps the seconds in the third and exits with
// the status in the fourth (0 without one), whatever its name and arguments.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace fs = std::filesystem;

namespace {

// The arguments as paths and UTF-8 text (the wide command line on Windows).
struct Arguments {
    std::vector<fs::path> paths;
    std::vector<std::string> texts;
};

Arguments arguments(int argc, char** argv) {
    Arguments a;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; i < count; ++i)
        a.paths.emplace_back(wide[i]);
    LocalFree(wide);
#else
    for (int i = 0; i < argc; ++i)
        a.paths.emplace_back(argv[i]);
#endif
    for (const fs::path& p : a.paths) {
        const std::u8string u = p.u8string();
        a.texts.emplace_back(u.begin(), u.end());
    }
    return a;
}

bool pass_through(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) std::cerr << "cannot copy: " << ec.message() << "\n";
    return !ec;
}

// The value after `flag`, as its index, or 0.
std::size_t after(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == flag) return i + 1;
    return 0;
}

int ffmpeg(const Arguments& a) {
    const auto& t = a.texts;
    if (t.size() == 3 && t[1] == "-hide_banner" && t[2] == "-encoders") {
        std::cout << "Encoders:\n"
                  << " A....D aac                  AAC (Advanced Audio Coding)\n"
                  << " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)\n"
                  << " A....D pcm_f32le            PCM 32-bit floating point little-endian\n";
        return 0;
    }
    if (t.size() == 2 && t[1] == "-version") {
        std::cout << "ffmpeg version 0.0-fake\n";
        return 0;
    }
    const std::size_t in = after(t, "-i");
    if (in == 0 || t.size() < 3) {
        std::cerr << "unexpected arguments\n";
        return 2;
    }
    return pass_through(a.paths[in], a.paths.back()) ? 0 : 1;
}

int qaac(const Arguments& a) {
    const auto& t = a.texts;
    if (t.size() == 2 && t[1] == "--check") {
        std::cout << "qaac 2.80, CoreAudioToolbox 7.10.9.0\n";
        return 0;
    }
    const std::size_t out = after(t, "-o");
    if (out == 0 || t.size() < 4) {
        std::cerr << "unexpected arguments\n";
        return 2;
    }
    return pass_through(a.paths.back(), a.paths[out]) ? 0 : 1;
}

int afconvert(const Arguments& a) {
    if (a.paths.size() < 3) {
        std::cerr << "unexpected arguments\n";
        return 2;
    }
    return pass_through(a.paths[a.paths.size() - 2], a.paths.back()) ? 0 : 1;
}

// This copy's own file: where its control files and its record of runs lie.
fs::path own_path(const Arguments& a) {
#if defined(_WIN32)
    // The command line may name the program without its folder or its ".exe".
    std::wstring buffer(32768, L'\0');
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) return fs::path(buffer.substr(0, length));
#endif
    // Not the link's target: a copy linked under another name plays that name.
    return a.paths.empty() ? fs::path("fake") : a.paths[0];
}

fs::path beside(const fs::path& self, const char* suffix) {
    return fs::path(self).concat(suffix);
}

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool scripted(const fs::path& self) {
    std::error_code ec;
    for (const char* suffix : {".stderr", ".stdout", ".sleep", ".status"})
        if (fs::exists(beside(self, suffix), ec)) return true;
    return false;
}

int play_script(const fs::path& self) {
    std::cerr << contents(beside(self, ".stderr")) << std::flush;
    std::cout << contents(beside(self, ".stdout")) << std::flush;
    const std::string sleep = contents(beside(self, ".sleep"));
    if (!sleep.empty())
        std::this_thread::sleep_for(std::chrono::duration<double>(std::stod(sleep)));
    const std::string status = contents(beside(self, ".status"));
    return status.empty() ? 0 : std::stoi(status);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // What a script prints goes out byte for byte, as on other platforms.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const Arguments a = arguments(argc, argv);
    const fs::path self = own_path(a);
    {
        std::ofstream runs(fs::path(self).concat(".runs"), std::ios::app | std::ios::binary);
        for (std::size_t i = 1; i < a.texts.size(); ++i)
            runs << (i > 1 ? " " : "") << a.texts[i];
        runs << "\n";
    }
    if (scripted(self)) return play_script(self);
    const std::u8string stem = self.stem().u8string();
    const std::string name(stem.begin(), stem.end());
    if (name.rfind("ffmpeg", 0) == 0) return ffmpeg(a);
    if (name.rfind("qaac", 0) == 0) return qaac(a);
    if (name.rfind("afconvert", 0) == 0) return afconvert(a);
    std::cerr << "fake_tool: cannot tell which program \"" << name << "\" plays\n";
    return 2;
}
