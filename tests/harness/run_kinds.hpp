// The kinds of run the loops over faults, crashes, power cuts and kills
// drive: one list, for the in-process runs and for the real program alike.
#pragma once

#include <string>
#include <string_view>

namespace molvanex::testing {

// Customize: the rates typed and Y at the review. Decline: any other key at
// the review, so the unpatched copy becomes ZIRVO.EXE. Overwrite: an old
// ZIRVO.EXE there, Y to replace it, then a customization. Keep: an old
// ZIRVO.EXE there and any key but Y at the question, so it stays. Empty: an
// empty template, which the run deletes before its "Sorry!" end.
enum class RunKind { Customize, Decline, Overwrite, Keep, Empty };

inline const char* Name(RunKind kind) {
    switch (kind) {
        case RunKind::Customize:
            return "customize";
        case RunKind::Decline:
            return "decline";
        case RunKind::Overwrite:
            return "overwrite";
        case RunKind::Keep:
            return "keep";
        case RunKind::Empty:
            return "empty";
    }
    return "?";
}

// The kind as a test's name: "Customize".
inline std::string TestName(RunKind kind) {
    std::string name = Name(kind);
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

// Whether the folder holds an old ZIRVO.EXE before the run.
inline bool HasOldProgram(RunKind kind) {
    return kind == RunKind::Overwrite || kind == RunKind::Keep;
}

// Every key of a whole run of `kind`, typed ahead through a pipe (an LF
// ends a rate): the answer to the old ZIRVO.EXE's question where there is
// one, the two rates, and the answer at the review.
inline std::string PipedKeys(RunKind kind, std::string_view low, std::string_view high) {
    const std::string rates = std::string(low) + "\n" + std::string(high) + "\n";
    switch (kind) {
        case RunKind::Customize:
            return rates + "y";
        case RunKind::Decline:
            return rates + "n";
        case RunKind::Overwrite:
            return "y" + rates + "y";
        case RunKind::Keep:
            return "n";
        case RunKind::Empty:
            return "";
    }
    return {};
}

}  // namespace molvanex::testing
