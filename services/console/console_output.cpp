#include "services/console/console_output.hpp"

namespace molvanex {

std::string ScreenOutput::Changes(const ScreenModel& model) {
    std::string bytes = renderer_.Render(model);
    drawn_ = true;
    bytes += bells_;
    bells_.clear();
    return bytes;
}

std::string ScreenOutput::Redraw(const ScreenModel& model) {
    return drawn_ ? renderer_.Render(model) : std::string();
}

std::string ScreenOutput::HandBack(const ScreenModel& model) {
    std::string bytes = Redraw(model);
    bytes += renderer_.Finish(model);
    return bytes;
}

std::string TranscriptOutput::Changes(const ScreenModel&) {
    std::string text = transcript_.Take();
    if (!on_terminal_) return text;
    std::string crlf;
    for (const char byte : text) {
        if (byte == '\n') crlf += '\r';
        crlf += byte;
    }
    return crlf;
}

std::string TranscriptOutput::HandBack(const ScreenModel& model) {
    transcript_.Finish();
    return Changes(model);
}

void LoggedOutput::Cleared() {
    shown_->Cleared();
    log_.Cleared();
}

void LoggedOutput::MovedTo(int row) {
    shown_->MovedTo(row);
    log_.MovedTo(row);
}

void LoggedOutput::Wrote(std::string_view cp437) {
    shown_->Wrote(cp437);
    log_.Wrote(cp437);
}

void LoggedOutput::EndedLine() {
    shown_->EndedLine();
    log_.EndedLine();
}

void LoggedOutput::Typed(std::string_view cp437_now) {
    shown_->Typed(cp437_now);
    log_.Typed(cp437_now);
}

void LoggedOutput::Answered(std::string_view cp437) {
    shown_->Answered(cp437);
    log_.Answered(cp437);
}

std::string LoggedOutput::TakeLog(const ScreenModel& model, bool finish) {
    return finish ? log_.HandBack(model) : log_.Changes(model);
}

std::unique_ptr<ConsoleOutput> MakeConsoleOutput(bool transcript, bool transcript_on_terminal,
                                                 ColourMode colours, TerminalFeatures features,
                                                 Charset charset, bool logged) {
    std::unique_ptr<ConsoleOutput> shown;
    if (transcript)
        shown = std::make_unique<TranscriptOutput>(transcript_on_terminal, charset);
    else
        shown = std::make_unique<ScreenOutput>(colours, features, charset);
    if (logged) return std::make_unique<LoggedOutput>(std::move(shown), charset);
    return shown;
}

}  // namespace molvanex
