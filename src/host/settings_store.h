#pragma once
// The window's eight options in "vandrel.ini", section "settings":
//
//   [settings]
//   sp_per_min = 0
//   isp_per_min = 0
//   step = 0.1
//   mode = album            "album" or "track"
//   dry_run = 0             "1" or "0"
//   output_dir =
//   qaac_path =
//   log_enabled = 1         "1" or "0"
//   (an empty line)
//   [delivery]              the delivery options, which a file without them loads as
//   keep_metadata = 0       the defaults shown here; written only when one of them
//   dither = off            differs from its default, so that a save of the defaults
//   verify = 0              writes the ten lines above alone
//   ceiling_db = 0          the clip ceiling's text as typed
//   all_cores = 0           "1": pass 1 runs a pipeline per core
//   codecs = aac            the codecs each gain must pass, comma-separated
//   also_check =            the codecs only checked at the gain found
//   (an empty line)
//
// Lines end with the platform's line end; the file is written in UTF-8 and read as an
// editor may have saved it (UTF-8 with or without a byte-order mark, UTF-16 with one, or
// ANSI text; see utf8_of_text_file). Where the Open dialog was last is no setting: the
// window keeps it for as long as it runs, and a file's "open_folder" key, written by
// earlier versions, is ignored.
//
// Values are written as they are, "%", ";", "#", "=", quotes and backslashes included,
// and read back as the text after the first "=" with the blanks around it removed. The
// one exception is a value that holds a line break (CR or LF) or begins with the two
// characters @" : it is written as @" + the value + ", with a backslash written as \\,
// a line feed as \n and a carriage return as \r, and reads back exactly, blanks
// included (as does any value written by hand in that form: @" ... "). So every
// ordinary value, a Windows path among them, stays as typed in the file, and no value
// can spill onto a line of its own.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_paths.h"
#include "host/option_defaults.h"
#include "host/platform.h"

namespace vandrel {

// The delivery options of the window.
struct DeliverySettings {
    bool keep_metadata = DEFAULT_KEEP_METADATA;
    bool dither = DEFAULT_DITHER;  // TPDF dither for attenuated 8- and 16-bit copies
    bool verify = DEFAULT_VERIFY;
    std::string ceiling_db = default_text(DEFAULT_CEILING_DB);
    bool all_cores = DEFAULT_ALL_CORES;  // pass 1 with a pipeline per core instead of one
    // Codec names as the file holds them, blanks around each removed and empty ones
    // dropped; whether a name is known is for the window to judge.
    std::vector<std::string> codecs{DEFAULT_CODEC};
    std::vector<std::string> also_check;

    friend bool operator==(const DeliverySettings&, const DeliverySettings&) = default;
};

// The options as the window holds them, with its defaults.
struct Settings {
    std::string sp_per_min = default_text(DEFAULT_SP_PER_MIN);
    std::string isp_per_min = default_text(DEFAULT_ISP_PER_MIN);
    std::string step = default_text(DEFAULT_STEP_DB);
    bool album = DEFAULT_ALBUM;
    bool dry_run = DEFAULT_DRY_RUN;
    std::string output_dir;
    std::string qaac_path;
    bool log_enabled = DEFAULT_LOG_ENABLED;
    DeliverySettings delivery;

    friend bool operator==(const Settings&, const Settings&) = default;
};

// A settings file that cannot be read as one, or cannot be written.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "vandrel.ini" in the application directory when files can be created there, else in
// user_config_dir().
std::filesystem::path settings_path(const std::filesystem::path& app_dir = application_dir());

// The file's text (UTF-8): the ten lines of the "settings" section, then, when a delivery
// option differs from its default, the nine of the "delivery" section; each line ends in
// the platform's line end.
std::string settings_text(const Settings& settings, std::string_view platform = current_platform());

// The settings of a file's text (UTF-8), or nothing when it has no section named exactly
// "settings": then the window keeps what it shows. Missing keys take their defaults;
// "mode" is album only for "album", "dry_run" and "log_enabled" are on only for "1".
// Keys match in any letter case; other keys and sections are ignored; when a key
// occurs more than once, the last one counts. Lines may end in LF, CRLF or CR; blank
// lines and lines starting with "#" or ";" are skipped. Throws SettingsError for any
// other line that is neither a section header nor a "key = value" line inside a
// section.
std::optional<Settings> parse_settings(std::string_view text);

// Reads `file` (a file that does not exist or cannot be opened reads as empty), as
// UTF-8 text by utf8_of_text_file, and parses it as above. Anything but a regular file there (a
// FIFO, a device) is ignored with a WARNING.
std::optional<Settings> load_settings(const std::filesystem::path& file);

// Writes `file` whole, or throws SettingsError and leaves the earlier file as it was:
// a value that is not UTF-8 text, or a file that cannot be written.
void save_settings(const Settings& settings, const std::filesystem::path& file,
                   std::string_view platform = current_platform());

// The eight pairs for the "settings saved -- %s" record, as written and in file order:
// {'sp_per_min': '0', ..., 'log_enabled': '1'}. Inside the quotes a backslash reads \\,
// a single quote \', and a line feed, carriage return or tab \n, \r, \t.
std::string settings_record(const Settings& settings);

}  // namespace vandrel
