// The whole program driven in the test process: the run's two seams, the
// terminal and the clock, replaced by a scripted keyboard and a virtual clock.
// Everything else is the program itself -- the run, the console with its
// screen model and key decoder, the file services on real files.
//
// Keys are scripted up front (Type) or when the program waits for a key with
// nothing left to read (WhenWaiting): a step of the script runs then, with the
// screen as the program left it, and may type more keys or change the world
// (close a drive's door, say). Should the program wait with the script used
// up, it ends as if the terminal had gone away (exit status 1) and
// script_ran_out() tells so: a test never hangs.
//
// The pauses take no time: the virtual clock jumps to each deadline and
// records the pause, with the screen as it stood while the pause lasted.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/terminal.hpp"
#include "run/program.hpp"

namespace molvanex::testing {

class VirtualClock final : public Clock {
public:
    TimePoint Now() override { return now_; }
    // Jumps to `deadline` at once; calls the sleep hook first, then lets the
    // program answer any signal that came meanwhile.
    void SleepUntil(TimePoint deadline) override;

    void Advance(std::chrono::nanoseconds by) { now_ += by; }
    // Called with the length of each sleep, before the clock jumps.
    std::function<void(std::chrono::nanoseconds)> on_sleep;

private:
    // Any fixed start will do; not zero, so that no time point is "empty".
    TimePoint now_ = TimePoint(std::chrono::hours(1));
};

class ScriptedTerminal final : public Terminal {
public:
    explicit ScriptedTerminal(VirtualClock& clock) : clock_(clock) {}

    // Bytes for the program to read, after those already waiting.
    void Type(std::string_view bytes) { input_.append(bytes); }
    // Once the bytes typed so far are read, the input ends, as a pipe's does.
    void EndInput() { ends_ = true; }
    // The window's size; nullopt (the default) is a size nobody knows.
    void SetSize(std::optional<TerminalSize> size) { size_ = size; }
    // Whether a stop could be resumed; what Suspend does meanwhile.
    void SetCanSuspend(bool can) { can_suspend_ = can; }
    std::function<void()> on_suspend;
    // Runs when the program waits for input and none is left, oldest first.
    void WhenWaiting(std::function<void()> step) { steps_.push_back(std::move(step)); }

    WriteOutcome Write(std::string_view bytes) override {
        output_.append(bytes);
        return WriteOutcome::Sent;
    }
    // With input waiting: returns at once. With a timeout (a key sequence
    // waits for its rest): the clock moves on by it. Otherwise the next
    // script step runs; with none left the terminal is lost.
    void WaitInput(std::optional<std::chrono::milliseconds> timeout) override;
    // Whatever input waits: the next script step (none left: the terminal
    // is lost).
    void WaitSignal() override;
    std::optional<std::string> ReadAvailable(std::size_t most) override;
    bool InputEnded() const override { return ended_; }
    bool IsInteractive() const override { return !ends_; }
    bool KeysFromTerminal() const override { return !ends_; }
    int KeyboardDescriptor() const override { return -1; }
    std::optional<TerminalSize> Size() const override { return size_; }
    bool CanSuspend() const override { return can_suspend_; }
    void Suspend() override {
        ++suspends_;
        if (on_suspend) on_suspend();
    }
    int suspends() const { return suspends_; }
    // The most bytes the program took in one read.
    std::size_t largest_read() const { return largest_read_; }

    // Every byte the program wrote to the terminal.
    const std::string& output() const { return output_; }
    bool script_ran_out() const { return ran_out_; }

private:
    VirtualClock& clock_;
    std::string input_;
    std::deque<std::function<void()>> steps_;
    std::string output_;
    bool ran_out_ = false;
    bool ends_ = false;
    bool ended_ = false;
    std::optional<TerminalSize> size_;
    bool can_suspend_ = false;
    int suspends_ = 0;
    std::size_t largest_read_ = 0;
};

// One pause of the run: how long it lasted and the screen's rows meanwhile.
struct Pause {
    std::chrono::nanoseconds length;
    std::vector<std::string> rows;  // rows 1..25, trailing blanks trimmed
};

// A run of the program in `folder` (the current directory while it runs).
class RunDriver {
public:
    explicit RunDriver(std::filesystem::path folder, const ConsoleOptions& options = {});
    ~RunDriver();
    RunDriver(const RunDriver&) = delete;
    RunDriver& operator=(const RunDriver&) = delete;

    // Script: keys as a terminal sends them ("\r" is Enter, "\x03" Ctrl-C,
    // "\x1b[D" Left), typed ahead; and steps to run when the program waits.
    RunDriver& Type(std::string_view keys);
    RunDriver& WhenWaiting(std::function<void()> step);
    // A step that types `keys` when the program waits: a key pressed only
    // once the screen asks for it.
    RunDriver& TypeWhenWaiting(std::string keys);
    // Types `keys` as a person does, however many: a few keys at a time
    // (never more than the keyboard buffer holds, and never a key sequence
    // cut in two), each bite once the program waits with nothing left to
    // read. Keys typed all at once past a full buffer would be dropped, as
    // on a PC.
    RunDriver& TypeAtAPersonsPace(std::string_view keys);

    // Runs the program to its end; returns the exit status. Once only.
    int Run();
    // The end as Run found it: the exit status and the reason, and the line
    // the program writes to standard error once the terminal is handed back
    // ("molvanex: ...\n"; empty for a success).
    const EndReport& end_report() const { return end_; }
    std::string ErrorLine() const { return EndLine(end_); }

    // ---- The screen, from the program's own screen model. ----
    // 1-based row, trailing blanks trimmed.
    std::string Row(int row) const;
    // Rows first..last, each trimmed.
    std::vector<std::string> Rows(int first, int last) const;
    // All 25 rows, trimmed, joined with '\n' (for failure messages).
    std::string ScreenText() const;
    // The attribute byte of a cell (colour + 16 x background + 128 blink).
    int Attribute(int row, int column) const;
    std::pair<int, int> Cursor() const;
    bool CursorShown() const;

    // ---- What else happened. ----
    // The step being run or, while the run waits at a "Drive not ready"
    // prompt, the one the key will retry.
    StepId CurrentStep() const;
    // Bells rung so far.
    int Bells() const;
    const std::vector<Pause>& pauses() const { return pauses_; }
    bool script_ran_out() const { return terminal_.script_ran_out(); }
    const std::string& output() const { return terminal_.output(); }
    VirtualClock& clock() { return clock_; }
    ScriptedTerminal& terminal() { return terminal_; }

private:
    std::filesystem::path folder_;
    VirtualClock clock_;
    ScriptedTerminal terminal_{clock_};
    ConsoleOptions options_;
    std::vector<Pause> pauses_;
    std::optional<Program> program_;
    bool ran_ = false;
    EndReport end_;
};

}  // namespace molvanex::testing
