#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>

namespace recomp::setup {

using LogCallback = std::function<void(const std::string&)>;

// Every install step reports through this, so one flow serves a terminal and a driving program.
class IInstallReporter {
public:
    virtual ~IInstallReporter() = default;
    virtual void Progress(const std::string& stage, const std::string& message, int percent) = 0;
    virtual void Diagnostic(const std::string& line) = 0;
};

// One compact JSON object per line on standard output; diagnostics go to standard error
// so they never break the stream.
class NdjsonInstallReporter : public IInstallReporter {
public:
    NdjsonInstallReporter(std::string version, LogCallback log, std::ostream& out, std::ostream& err);
    NdjsonInstallReporter(std::string version, LogCallback log = {});

    void Progress(const std::string& stage, const std::string& message, int percent) override;
    void Diagnostic(const std::string& line) override;
    void Success(const std::string& installDirectory);
    void Failure(const std::string& error);

private:
    std::string version_;
    LogCallback log_;
    std::mutex lock_;
    int lastPercent_ = 0;
    bool finished_ = false;
    std::ostream& out_;
    std::ostream& err_;
};

class ConsoleInstallReporter : public IInstallReporter {
public:
    explicit ConsoleInstallReporter(LogCallback log = {});
    ConsoleInstallReporter(LogCallback log, std::ostream& out);

    void Progress(const std::string& stage, const std::string& message, int percent) override;
    void Diagnostic(const std::string& line) override;

private:
    LogCallback log_;
    std::ostream& out_;
};

// Compact JSON text of one value, escaping non-ASCII and HTML-sensitive characters.
std::string CompactJsonText(const std::string& dumpedAscii);

}  // namespace recomp::setup
