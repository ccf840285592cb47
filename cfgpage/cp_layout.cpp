// The layout components of the configuration pages and the folding of a column.
#include "cfgpage/cp_layout.h"

#include <cstdio>
#include <cstring>

#include "cfgpage/prui_text.h"

namespace cfgpage {

namespace {

constexpr int kMaxBlockWidth = 128;

void pad(std::string& s, int columns) {
    if (columns > 0) s.append(size_t(columns), ' ');
}

// s cut to limit display columns.
std::string cut(const std::string& s, int limit) {
    std::string copy = s;
    if (limit <= 0) return "";
    pruiTruncateUtf8String(copy.data(), limit);
    copy.resize(strlen(copy.c_str()));
    return copy;
}

int widthOf(const std::string& s) { return pruiGetunicodeStrWidth(s.c_str()); }

}  // namespace

void CpComponent::addComponent(std::unique_ptr<CpComponent> c) {
    CpComponent* at = this;
    while (at->next_) at = at->next_.get();
    at->next_ = std::move(c);
}

std::unique_ptr<CpComponent> CpComponent::cutComponent(const CpComponent* c) {
    for (CpComponent* at = this; at->next_; at = at->next_.get())
        if (at->next_.get() == c) return std::move(at->next_);
    return nullptr;
}

void CpBlock::print(std::string& out, int language) const {
    char label[PRUI_TEXT_MAX] = {};
    char value[PRUI_TEXT_MAX] = {};
    if (callback_) callback_(index_, label, value, unsigned(width_), language);
    label[PRUI_TEXT_MAX - 1] = value[PRUI_TEXT_MAX - 1] = 0;
    out += formatColumnText(label, value);
    printNext(out, language);
}

void CpBlock::show(std::string& out) const {
    char text[64];
    snprintf(text, sizeof text, "$w(%3d)$bc(0x%0x,%2d)", width_,
             unsigned(reinterpret_cast<uintptr_t>(callback_)), int(index_));
    out += text;
    showNext(out);
}

std::string CpBlock::formatColumnText(const char* label, const char* value) const {
    const int w = width_ < kMaxBlockWidth ? width_ : kMaxBlockWidth;
    std::string l = cut(label, w), v = cut(value, w), out;
    if (l.empty()) {
        out = v;
        pad(out, w - widthOf(v));
    } else {
        int room = w - widthOf(l) - 1;
        if (room > 0) {
            v = cut(v, room);
            out = l + ":";
            pad(out, room - widthOf(v));
            out += v;
        } else {
            out = l;
            pad(out, w - widthOf(l));
        }
    }
    return cut(out, w);
}

void CpBlockTitle::print(std::string& out, int language) const {
    const int w = width_ < kMaxBlockWidth ? width_ : kMaxBlockWidth;
    char title[PRUI_TEXT_MAX];
    pruiNlsGetString(messageId_, title, language);
    std::string text = std::string(" ") + title + " ";
    int left = (w - widthOf(text)) / 2;
    std::string line(size_t(left > 0 ? left : 0), '-');
    line += text;
    int rest = w - widthOf(line);
    if (rest > 0) line.append(size_t(rest), '-');
    out += cut(line, w);
    printNext(out, language);
}

void CpBlockTitle::show(std::string& out) const {
    char text[64];
    snprintf(text, sizeof text, "$w(%3d)$bt(0x%0x):", width_, unsigned(reinterpret_cast<uintptr_t>(callback_)));
    char title[PRUI_TEXT_MAX];
    pruiNlsGetString(messageId_, title, -2);
    out += text;
    out += title;
    showNext(out);
}

void CpBlockGap::print(std::string& out, int language) const {
    pad(out, width_);
    printNext(out, language);
}

void CpBlockGap::show(std::string& out) const {
    char text[32];
    snprintf(text, sizeof text, "$w(%3d)$bx( x, x)", width_);
    out += text;
    showNext(out);
}

void CpGap::print(std::string& out, int language) const {
    if (placeholder_) out += kGapPlaceholder;
    else pad(out, width_);
    printNext(out, language);
}

void CpGap::show(std::string& out) const {
    char text[16];
    snprintf(text, sizeof text, "$gp(%3d)", width_);
    out += text;
    showNext(out);
}

void CpLine::print(std::string& out, int language) const {
    if (head_) head_->print(out, language);
}

void CpLine::show(std::string& out) const {
    char text[48];
    snprintf(text, sizeof text, "$Idx(%2d)$Sec(0x%02X)$Fmt(0x%02X)", number, unsigned(flags >> 24),
             unsigned(flags & 0xFF));
    out += text;
    if (head_) head_->show(out);
}

void CpLine::add(std::unique_ptr<CpComponent> c) {
    if (!head_) head_ = std::move(c);
    else head_->addComponent(std::move(c));
}

std::unique_ptr<CpComponent> CpLine::cut(const CpComponent* c) {
    if (head_.get() == c) return std::move(head_);
    return head_ ? head_->cutComponent(c) : nullptr;
}

void CpLine::add(std::unique_ptr<CpLine> line) {
    CpLine* at = this;
    while (at->nextLine) at = at->nextLine.get();
    for (CpLine* l = line.get(); l; l = l->nextLine.get()) l->number = at->number + 1, at = l;
    CpLine* last = this;
    while (last->nextLine) last = last->nextLine.get();
    last->nextLine = std::move(line);
}

std::unique_ptr<CpLine> CpLine::cut(const CpLine* line) {
    for (CpLine* at = this; at->nextLine; at = at->nextLine.get())
        if (at->nextLine.get() == line) return std::move(at->nextLine);
    return nullptr;
}

void CpLine::merge(CpLine* other, int leftWidth, int gapWidth, bool placeholder) {
    CpLine* left = this;
    while (other && other != left) {
        left->flags |= other->flags;
        left->add(std::make_unique<CpGap>(gapWidth, placeholder));
        if (other->head_) left->add(std::move(other->head_));
        if (!left->nextLine && other->nextLine) {
            // The right half keeps its column below the end of the left half.
            auto filler = std::make_unique<CpLine>();
            filler->add(std::make_unique<CpGap>(leftWidth, false));
            filler->number = left->number + 1;
            left->nextLine = std::move(filler);
        }
        left = left->nextLine.get();
        other = other->nextLine.get();
        if (!left) break;
    }
}

CpLine* CpColumn::lineBefore(const CpLine* line) const {
    for (CpLine* at = first_.get(); at; at = at->nextLine.get())
        if (at->nextLine.get() == line) return at;
    return nullptr;
}

void CpColumn::add(std::unique_ptr<CpComponent> c) {
    c->setWidth(width_);
    if (!current_) newLine();
    current_->add(std::move(c));
}

void CpColumn::newLine() {
    auto line = std::make_unique<CpLine>();
    line->number = ++count_;
    CpLine* raw = line.get();
    if (!current_) first_ = std::move(line);
    else current_->nextLine = std::move(line);
    current_ = raw;
}

void CpColumn::setBookmark() {
    if (!current_ || !current_->empty()) newLine();
    current_->flags = 0;
    bookmark_ = current_;
}

void CpColumn::newVerticalSpace(std::unique_ptr<CpComponent> c) {
    if (current_ && !current_->empty()) newLine();
    add(std::move(c));
    newLine();
}

void CpColumn::fold() {
    if (!current_ || !bookmark_) return;
    if (!current_->empty()) newLine();
    const int middle = bookmark_->number + (current_->number - bookmark_->number + 1) / 2;
    CpLine* split = nullptr;
    int best = 0;
    for (CpLine* at = bookmark_; at; at = at->nextLine.get()) {
        if (!(at->flags & kSectionStart)) continue;
        int distance = at->number > middle ? at->number - middle : middle - at->number;
        if (split && distance > best) break;
        split = at, best = distance;
    }
    if (!split || split == bookmark_ || split == current_) return;
    CpLine* beforeSplit = lineBefore(split);
    CpLine* beforeCurrent = lineBefore(current_);
    std::unique_ptr<CpLine> second = beforeSplit->cut(split);
    std::unique_ptr<CpLine> last = beforeCurrent->cut(current_);
    bookmark_->merge(second.get(), width_, 10, placeholder_);
    second.reset();
    CpLine* end = bookmark_;
    while (end->nextLine) end = end->nextLine.get();
    end->nextLine = std::move(last);
    current_ = end->nextLine.get();
}

void CpColumn::resequence() {
    CpLine* lastFilled = nullptr;
    int n = 0;
    for (CpLine* at = first_.get(); at; at = at->nextLine.get()) {
        at->number = ++n;
        if (!at->empty()) lastFilled = at;
    }
    if (!lastFilled) {
        first_.reset();
        bookmark_ = current_ = nullptr;
        count_ = 0;
        return;
    }
    lastFilled->nextLine.reset();
    bookmark_ = current_ = lastFilled;
    count_ = lastFilled->number;
}

void CpColumn::print(std::string& out, int language) const {
    for (const CpLine* at = first_.get(); at; at = at->nextLine.get()) {
        at->print(out, language);
        out += "\n";
    }
}

void CpColumn::show(std::string& out) const {
    for (const CpLine* at = first_.get(); at; at = at->nextLine.get()) {
        at->show(out);
        out += "\n";
    }
}

}  // namespace cfgpage
