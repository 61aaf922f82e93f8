/*
 * Turns the console's screen actions into plain text lines in out_, which Take hands over. Blanks
 * wait in a count, and the line flags decide when a line ends and whether a separator is due. Echo
 * and Answer share echoed_ to redraw an answer in progress.
 */
#include "services/console/transcript.hpp"

#include <cstdint>

namespace molvanex {

void Transcript::Clear() {
    if (line_open_) LineEnd();
    // One blank line between screens; none before the first.
    if (!last_line_blank_) LineEnd();
    row_ = 1;
}

void Transcript::MoveTo(int row) {
    if (row != row_ && line_open_) LineEnd();
    row_ = row;
}

void Transcript::Text(std::string_view cp437) {
    for (const char byte : cp437) {
        if (byte == ' ' || byte == '\0') {
            ++pending_blanks_;
            continue;
        }
        // Held blanks are written only before a visible glyph, so an all-blank row ends as an
        // empty line.
        out_.append(static_cast<std::size_t>(pending_blanks_), ' ');
        pending_blanks_ = 0;
        out_ += GlyphBytes(charset_, static_cast<std::uint8_t>(byte));
        line_visible_ = true;
    }
    if (!cp437.empty()) line_open_ = true;
}

void Transcript::Echo(std::string_view cp437_now) {
    const std::string_view shown = echoing_ ? std::string_view(echoed_) : std::string_view();
    std::size_t same = 0;
    while (same < shown.size() && same < cp437_now.size() && shown[same] == cp437_now[same]) ++same;
    // Example: echoed cat, now car: two bytes agree, so one BS SP BS rubs out t, then r is
    // written.
    for (std::size_t cell = shown.size(); cell > same; --cell) out_ += "\b \b";
    if (cp437_now.size() > same) {
        // The prompt's trailing blanks stand before the answer.
        out_.append(static_cast<std::size_t>(pending_blanks_), ' ');
        pending_blanks_ = 0;
        for (const char byte : cp437_now.substr(same))
            out_ += GlyphBytes(charset_, static_cast<std::uint8_t>(byte));
        line_open_ = true;
        line_visible_ = true;
    }
    echoing_ = true;
    echoed_.assign(cp437_now);
}

void Transcript::Answer(std::string_view cp437) {
    if (!echoing_) {
        Text(cp437);
        return;
    }
    Echo(cp437);
    echoing_ = false;
    echoed_.clear();
}

void Transcript::LineEnd() {
    // Blanks at the end of a line are nothing a reader can see.
    pending_blanks_ = 0;
    out_ += '\n';
    // A line of only blanks counts as blank, so Clear adds no second separator after it.
    last_line_blank_ = !line_visible_;
    line_open_ = false;
    line_visible_ = false;
    ++row_;
}

void Transcript::Finish() {
    if (line_open_) LineEnd();
}

std::string Transcript::Take() {
    std::string text;
    // Pending blanks stay counted, so they follow only if more text comes.
    text.swap(out_);
    return text;
}

}  // namespace molvanex
