#include "ui/tooltips.h"

#include <QLatin1String>

namespace vandrel {

QString tooltip_for(const QString& control_text) {
    struct Entry {
        const char* control;
        const char* tip;
    };
    static constexpr Entry TABLE[] = {
        {"Log", "Write the diagnostic log vandrel.log (on or off)"},
        {"Keep Metadata",
         "Copy the masters' metadata chunks (bext, iXML, LIST, ...) into the attenuated copies"},
        {"TPDF Dither",
         "Add triangular dither before rounding attenuated 8- and 16-bit copies (never at 0 dB, "
         "never for 24-bit or float)"},
        {"Verify",
         "After writing, encode and decode each copy once more and check it against the "
         "thresholds (in a dry run: each master at its gain)"},
        {"All Cores",
         "Analyse with one encoder pipeline per processor core instead of one: the same gains "
         "and copies, sooner"},
        {"Ceiling",
         "The level above which a decoded value counts as a clip, in dBTP (0: full scale; "
         "-1 leaves a decibel of headroom)"},
        {"Codecs",
         "Choose the codecs each gain must pass (Search) and those only checked at the gain "
         "found (Check): MP3, Opus, Vorbis and AAC-LC beside the platform's AAC"},
        {"Save Report...",
         "Save the last run's report as JSON, CSV or TSV, chosen by the name's ending or, for a "
         "name without one, by the type chosen (Ctrl+S); the same report vandrel-cli run "
         "writes"},
        {"Copy Report",
         "Put the last run's report on the clipboard as tab-separated columns for a "
         "spreadsheet: a line of the run's settings, then a row per file"},
        {"Results...",
         "Open the last run's results in a window of their own (Ctrl+R): failures first, the "
         "figures per file and codec as delivered, loudness, platform playback, clip maps and "
         "the search; saved from there as a PDF or HTML delivery report"},
        {"Show Folder",
         "Open the folder the copies were written to (without a file manager, its path is "
         "shown to copy)"},
        {"Save Settings",
         "Keep the thresholds, step, mode, dry run and output folder for next time"},
        {"Open Files...",
         "Add WAV masters to the list (Ctrl+O); files and folders can also be dropped"},
        {"Clear List",
         "Remove every file from the list and the last run's results (Delete removes the "
         "selected files)"},
        {"Album", "One gain for the whole album: the lowest safe gain of all files"},
        {"Per Track", "Each file gets its own safe gain"},
        {"Dry Run", "Analyse only: find the gains, write no files"},
        {"SP/min",
         "Sample-peak clips per minute allowed in the decoded AAC: decoded samples above full "
         "scale, each channel counted on its own"},
        {"ISP/min",
         "Inter-sample-peak clips per minute allowed in the decoded AAC: 4x-oversampled values "
         "above full scale, up to four per sample"},
        {"dB Step",
         "How far the gain is lowered per try: the answer is the first of 0, -step, -2 step, ... "
         "that passes; each try is one encode and decode"},
        {"Browse...", "Choose the output folder"},
        {"OUTPUT FOLDER",
         "Where the folder ADM with the copies goes; empty: beside each master. A relative "
         "folder is taken inside your home folder"},
        {"qaac path:", "qaac.exe or qaac64.exe; empty: found on PATH or in the qaac folder"},
        {"Setup",
         "Copy Apple's AAC runtime files that qaac needs from an installed iTunes or "
         "Apple Application Support"},
        {"Start", "Analyse every file and write the attenuated copies into ADM (Ctrl+Return)"},
        {"Cancel", "Stop the run: the running encoder ends at once (Escape)"},
    };
    for (const Entry& e : TABLE) {
        if (control_text == QLatin1String(e.control)) return QString::fromUtf8(e.tip);
    }
    return {};
}

}  // namespace vandrel
