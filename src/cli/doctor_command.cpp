/*
 * Runs the doctor checks against the live Linux facts and prints the findings either as aligned
 * text or as a JSON report. The exit code is ExitOK only when no finding is a problem.
 */
#include "cli/commands.h"

#include "cli/doctor.h"
#include "cli/linux_doctor_facts.h"
#include "cli/outcome.h"
#include "core/utf8_text.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace strido {
namespace {

using Status = DoctorFinding::Status;

const char* statusWord(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Note: return "note";
    case Status::Skipped: return "skipped";
    // The default branch covers Problem, the only status not named above.
    default: return "problem";
    }
}

// Every text may carry what the system, another program or a server said (a process name, a journal
// line, a TLS error): printed only through the sanitiser.
void printText(const std::vector<DoctorFinding>& findings) {
    for (const auto& finding : findings) {
        const std::string line = finding.check + ": " + finding.text;
        // The status fills a seven-character column: a problem is shown in capitals, which fill it
        // exactly, and "ok" is padded by five spaces.
        std::printf("%-7s %s\n", finding.status == Status::Problem ? "PROBLEM" : statusWord(finding.status),
                    Utf8Text::printable(line).c_str());
        // An empty field padded to the same width puts "mend:" under the finding's text.
        if (!finding.mend.empty()) std::printf("%-7s   mend: %s\n", "", Utf8Text::printable(finding.mend).c_str());
    }
}

void printJson(const std::vector<DoctorFinding>& findings) {
    nlohmann::json checks = nlohmann::json::array();
    for (const auto& finding : findings) {
        // The JSON keeps the lower-case status word and always has a mend key, empty when there is
        // no mend.
        checks.push_back({{"check", Utf8Text::printable(finding.check)},
                          {"status", statusWord(finding.status)},
                          {"text", Utf8Text::printable(finding.text)},
                          {"mend", Utf8Text::printable(finding.mend)}});
    }
    const nlohmann::json report{{"healthy", Doctor::healthy(findings)}, {"checks", checks}};
    std::printf("%s\n", report.dump(2).c_str());
}

}  // namespace

int runDoctorCommand(CliServices& services, const DoctorOptions& options) {
    LinuxDoctorFacts facts(services);
    const auto findings = Doctor::examine(facts);
    if (options.json) {
        printJson(findings);
    } else {
        printText(findings);
    }
    // Notes and skipped checks do not change the exit code; only a problem makes it ExitFailed.
    return Doctor::healthy(findings) ? ExitOK : ExitFailed;
}

}  // namespace strido
