/*
 * Reports install progress either as JSON lines for a driving program or as plain text for a
 * terminal, passing messages on to an optional log callback. The JSON reporter guards its
 * percentage and its finished flag with one mutex. Progress lines flow until Success or Failure
 * sets the flag; whichever comes first writes the one result line, and later progress or results
 * are dropped. The console reporter keeps no such state and prints what it is given.
 */
#include "common/InstallReporter.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace recomp::setup {

namespace {

using Json = nlohmann::ordered_json;

// Diagnostics arrive from the child's output and error threads at once and write without
// a lock, so each line goes out with its line end in one write and never splits another.
void WriteWhole(std::ostream& out, std::string line) {
    line.push_back('\n');
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.flush();
}

void WriteLine(std::ostream& out, const Json& line) {
    // No indentation keeps the object on one line. Non-ASCII text is escaped, and invalid UTF-8 is
    // replaced instead of making dump throw.
    WriteWhole(out, CompactJsonText(line.dump(-1, ' ', true, Json::error_handler_t::replace)));
}

}  // namespace

// The HTML-sensitive characters can only stand inside strings of the dumped text,
// so replacing them over the whole text keeps it valid JSON.
std::string CompactJsonText(const std::string& dumpedAscii) {
    std::string text;
    text.reserve(dumpedAscii.size());
    for (char c : dumpedAscii) {
        switch (c) {
        case '<': case '>': case '&': case '\'': case '+': case '`':
            text += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
            break;
        default:
            text += c;
        }
    }
    return text;
}

NdjsonInstallReporter::NdjsonInstallReporter(std::string version, LogCallback log, std::ostream& out,
                                             std::ostream& err)
    : version_(std::move(version)), log_(std::move(log)), out_(out), err_(err) {}

NdjsonInstallReporter::NdjsonInstallReporter(std::string version, LogCallback log)
    : NdjsonInstallReporter(std::move(version), std::move(log), std::cout, std::cerr) {}

void NdjsonInstallReporter::Progress(const std::string& stage, const std::string& message, int percent) {
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        // The percentage never goes back and stops at 99: after 40, a call with 25 reports 40
        // again, and a call with 100 reports 99. Completion is told by the result line alone.
        lastPercent_ = std::clamp(std::max(percent, lastPercent_), 0, 99);
        Json line;
        line["type"] = "progress";
        line["stage"] = stage;
        line["message"] = message;
        line["percent"] = lastPercent_;
        WriteLine(out_, line);
    }
    // Called after the lock is released, since a callback that reported progress itself would
    // otherwise block on the mutex its own thread holds.
    if (log_) log_(message);
}

// Does not look at finished_, so diagnostics still come through after the result line.
void NdjsonInstallReporter::Diagnostic(const std::string& line) {
    WriteWhole(err_, line);
    if (log_) log_(line);
}

void NdjsonInstallReporter::Success(const std::string& installDirectory) {
    std::lock_guard guard(lock_);
    if (finished_) return;
    finished_ = true;
    Json line;
    line["type"] = "result";
    line["success"] = true;
    line["version"] = version_;
    line["installDir"] = installDirectory;
    WriteLine(out_, line);
}

void NdjsonInstallReporter::Failure(const std::string& error) {
    {
        std::lock_guard guard(lock_);
        // A failure that comes after a result is dropped here, before it reaches the log too.
        if (finished_) return;
        finished_ = true;
        Json line;
        line["type"] = "result";
        line["success"] = false;
        line["error"] = error;
        WriteLine(out_, line);
    }
    if (log_) log_("FAILED: " + error);
}

ConsoleInstallReporter::ConsoleInstallReporter(LogCallback log) : ConsoleInstallReporter(std::move(log), std::cout) {}

ConsoleInstallReporter::ConsoleInstallReporter(LogCallback log, std::ostream& out)
    : log_(std::move(log)), out_(out) {}

void ConsoleInstallReporter::Progress(const std::string&, const std::string& message, int percent) {
    out_ << fmt::format("[{:>3}%] {}\n", percent, message);
    out_.flush();
    if (log_) log_(message);
}

void ConsoleInstallReporter::Diagnostic(const std::string& line) {
    WriteWhole(out_, line);
    if (log_) log_(line);
}

}  // namespace recomp::setup
