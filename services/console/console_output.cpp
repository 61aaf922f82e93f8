/*
 * Turns what the console did into the bytes to send. A screen renders the model's changes and
 * appends the bells rung since the last call. A transcript returns the text it has gathered, with
 * a CR before each LF when on a raw terminal. HandBack on a screen sends a pending redraw and then
 * the renderer's finishing bytes.
 */
#include "services/console/console_output.hpp"

namespace molvanex {

std::string ScreenOutput::Changes(const ScreenModel& model) {
    std::string bytes = renderer_.Render(model);
    // Marks that something has been rendered, so later Redraw calls render again instead of
    // returning nothing.
    drawn_ = true;
    // Bells follow the cell changes and are cleared, so each rings only once.
    bytes += bells_;
    bells_.clear();
    return bytes;
}

std::string ScreenOutput::Redraw(const ScreenModel& model) {
    return drawn_ ? renderer_.Render(model) : std::string();
}

std::string ScreenOutput::HandBack(const ScreenModel& model) {
    // Before the first draw this is empty, so the hand-back is only the renderer's finishing
    // bytes.
    std::string bytes = Redraw(model);
    bytes += renderer_.Finish(model);
    return bytes;
}

std::string TranscriptOutput::Changes(const ScreenModel&) {
    std::string text = transcript_.Take();
    if (!on_terminal_) return text;
    std::string crlf;
    for (const char byte : text) {
        // For example, "ab\n" becomes "ab\r\n".
        if (byte == '\n') crlf += '\r';
        crlf += byte;
    }
    return crlf;
}

std::string TranscriptOutput::HandBack(const ScreenModel& model) {
    // Finish runs first, so Changes takes whatever text it leaves.
    transcript_.Finish();
    return Changes(model);
}

std::unique_ptr<ConsoleOutput> MakeConsoleOutput(bool transcript, bool transcript_on_terminal,
                                                 ColourMode colours, TerminalFeatures features) {
    if (transcript) return std::make_unique<TranscriptOutput>(transcript_on_terminal);
    return std::make_unique<ScreenOutput>(colours, features);
}

}  // namespace molvanex
