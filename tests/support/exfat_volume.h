#pragma once
// An exFAT volume mounted through FUSE from an image on a loop device, for one test: a
// file system that takes names in any letter case as one name (Unicode letters too),
// numbers one file differently under each spelling, and refuses ":" and "?" in names,
// as delivery cards and some shares do. Needs root, /dev/fuse, a free loop device,
// mkfs.exfat (exfatprogs) and mount.exfat-fuse (exfat-fuse); when any is missing,
// problem() says what, and the test skips with it.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace vandrel::test {

class ExfatVolume {
public:
    // The image and the mount point go into `scratch`.
    explicit ExfatVolume(const std::filesystem::path& scratch) {
        if (::geteuid() != 0) {
            problem_ = "not root: no loop device can be set up";
            return;
        }
        if (!std::filesystem::exists("/dev/fuse")) {
            problem_ = "no /dev/fuse";
            return;
        }
        image_ = scratch / "card.img";
        root_ = scratch / "card";
        std::filesystem::create_directories(root_);
        if (!shell("truncate -s 64M " + quoted(image_) + " && mkfs.exfat " + quoted(image_))) {
            problem_ = "mkfs.exfat failed (exfatprogs installed?)";
            return;
        }
        const auto loop_file = scratch / "loop.txt";
        if (!shell("losetup -f --show " + quoted(image_) + " > " + quoted(loop_file))) {
            problem_ = "no free loop device";
            return;
        }
        std::FILE* f = std::fopen(loop_file.c_str(), "r");
        char line[256] = {};
        if (f != nullptr) {
            if (std::fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
            std::fclose(f);
        }
        loop_ = line;
        while (!loop_.empty() && (loop_.back() == '\n' || loop_.back() == ' '))
            loop_.pop_back();
        if (loop_.empty()) {
            problem_ = "losetup named no loop device";
            return;
        }
        if (!shell("mount.exfat-fuse " + quoted(loop_) + " " + quoted(root_))) {
            problem_ = "mount.exfat-fuse failed (exfat-fuse installed?)";
            return;
        }
        mounted_ = true;
    }

    ~ExfatVolume() {
        if (mounted_) shell("umount " + quoted(root_) + " || umount -l " + quoted(root_));
        if (!loop_.empty()) shell("losetup -d " + quoted(loop_));
    }

    ExfatVolume(const ExfatVolume&) = delete;
    ExfatVolume& operator=(const ExfatVolume&) = delete;

    const std::optional<std::string>& problem() const { return problem_; }
    // The volume's top folder.
    const std::filesystem::path& root() const { return root_; }

private:
    static std::string quoted(const std::filesystem::path& p) {
        std::string out = "'";
        for (const char c : p.string()) {
            if (c == '\'') {
                out += "'\\''";
            } else {
                out += c;
            }
        }
        return out + "'";
    }
    static bool shell(const std::string& command) {
        return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
    }

    std::filesystem::path image_, root_;
    std::string loop_;
    bool mounted_ = false;
    std::optional<std::string> problem_;
};

}  // namespace vandrel::test
