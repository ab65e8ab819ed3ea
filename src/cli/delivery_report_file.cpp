#include "cli/delivery_report_file.h"

#include "cli/report.h"
#include "host/text.h"

#if defined(VANDREL_DELIVERY_REPORT)
#include <QGuiApplication>
#include <memory>

#include "report/delivery_report.h"
#endif

namespace vandrel::cli {

std::string delivery_report_name_problem(const std::string& name) {
#if defined(VANDREL_DELIVERY_REPORT)
    if (!report::is_delivery_report_name(path_from_utf8(name)))
        return "a delivery report is named FILE.pdf or FILE.html";
    return {};
#else
    (void)name;
    return "this build cannot write delivery reports (it has no Qt Gui)";
#endif
}

bool write_delivery_report_file(const RunRequest& request, const RunOutcome& outcome,
                                const std::string& name) {
#if defined(VANDREL_DELIVERY_REPORT)
    // Fonts and pictures need a QGuiApplication; the offscreen platform needs no display.
    std::unique_ptr<QGuiApplication> app;
    if (QGuiApplication::instance() == nullptr) {
#if !defined(_WIN32)
        // Windows' own platform plugin needs no display; elsewhere there may be none.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        static int argc = 1;
        static char arg0[] = "vandrel-cli";
        static char* argv[] = {arg0, nullptr};
        app = std::make_unique<QGuiApplication>(argc, argv);
    }
    try {
        const auto doc =
            report::delivery_document(request, outcome, report::delivery_tools(request));
        report::write_delivery_report(path_from_utf8(name), doc);
        return true;
    } catch (const std::exception& e) {
        print_error(name, std::string("delivery report not written: ") + e.what());
        return false;
    }
#else
    (void)request;
    (void)outcome;
    print_error(name, delivery_report_name_problem(name));
    return false;
#endif
}

}  // namespace vandrel::cli
