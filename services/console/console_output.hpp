// Where the console's output goes, picked once when the console is made: a
// screen drawn on the terminal from the screen model, or a plain transcript
// of the run written there (transcript.hpp). Both are told, in order, what
// each console operation did; each turns that into the bytes to send, and
// the console sends them. Pure: no I/O here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "services/console/renderer.hpp"
#include "services/console/screen_model.hpp"
#include "services/console/terminal_traits.hpp"
#include "services/console/transcript.hpp"

namespace molvanex {

class ScreenOutput;

class ConsoleOutput {
public:
    virtual ~ConsoleOutput() = default;

    // What the console operations did, after the screen model did it: a
    // screen draws from the model alone and lets these pass; a transcript
    // keeps its text from them.
    virtual void Cleared() {}
    virtual void MovedTo(int /*row*/) {}
    virtual void Wrote(std::string_view /*cp437*/) {}
    virtual void EndedLine() {}
    // A bell, sent with the next changes (a transcript is text to read back:
    // no bell in it).
    virtual void Bell() {}

    // The bytes that show what changed since the last call.
    virtual std::string Changes(const ScreenModel& model) = 0;
    // The bytes that hand the terminal back at the program's end.
    virtual std::string HandBack(const ScreenModel& model) = 0;

    // The screen's own side (redraws, stops, a window too small): nullptr
    // for a transcript, which has none.
    virtual ScreenOutput* screen() { return nullptr; }
};

// The screen drawn on a terminal: what changed since the last render, as
// the renderer sends it, and the bells rung meanwhile.
class ScreenOutput final : public ConsoleOutput {
public:
    ScreenOutput(ColourMode colours, TerminalFeatures features) : renderer_(colours, features) {}

    void Bell() override { bells_ += '\a'; }
    std::string Changes(const ScreenModel& model) override;
    std::string HandBack(const ScreenModel& model) override;
    ScreenOutput* screen() override { return this; }

    // The cells that differ, without the bells; nothing before the first
    // draw (a redraw asked for before anything was drawn has nothing to do).
    std::string Redraw(const ScreenModel& model);
    // The whole screen is painted by the next render (after a resize, a stop,
    // a message written over it).
    void Invalidate() { renderer_.Invalidate(); }
    // The window's rows: 24 draws rows 1-24 and row 25 as the window's
    // title; 25 and more draw all 25.
    void SetRows(int rows) { renderer_.SetRows(rows); }
    // The hand-back over another text the console wrote (the message for a
    // window too small), the cursor after it.
    std::string HandBackAfterOtherText() { return renderer_.FinishAfterOtherText(); }
    bool drawn() const { return drawn_; }

private:
    Renderer renderer_;
    std::string bells_;
    bool drawn_ = false;  // something has been rendered
};

// The run as plain text. On a terminal (TERM=dumb) its lines end with CR LF:
// the terminal is in raw mode and would not return the carriage itself.
class TranscriptOutput final : public ConsoleOutput {
public:
    explicit TranscriptOutput(bool on_terminal) : on_terminal_(on_terminal) {}

    void Cleared() override { transcript_.Clear(); }
    void MovedTo(int row) override { transcript_.MoveTo(row); }
    void Wrote(std::string_view cp437) override { transcript_.Text(cp437); }
    void EndedLine() override { transcript_.LineEnd(); }
    std::string Changes(const ScreenModel& model) override;
    std::string HandBack(const ScreenModel& model) override;

private:
    Transcript transcript_;
    bool on_terminal_;
};

// The output `transcript` asks for.
std::unique_ptr<ConsoleOutput> MakeConsoleOutput(bool transcript, bool transcript_on_terminal,
                                                 ColourMode colours, TerminalFeatures features);

}  // namespace molvanex
