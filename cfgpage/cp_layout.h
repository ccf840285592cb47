// The layout of the configuration pages: a page is a column of lines, each line a list of
// components (section headings, section lines, gaps) that print their text when asked, so a
// line always shows the values of the moment. Private to cfgpage/ and its tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cfgpage/sections.h"

namespace cfgpage {

// Line flags: bit 24 marks the line a section starts on.
constexpr uint32_t kSectionStart = 1u << 24;
// What a folded line's gap prints until the line interface replaces it by spaces.
constexpr char kGapPlaceholder[] = "&-(cgap\\~:{res}\\X;";
constexpr int kGapPlaceholderLength = 18;
constexpr int kMaxCellWidth = 40;

class CpComponent {
public:
    explicit CpComponent(int width = 0) : width_(width) {}
    virtual ~CpComponent() = default;
    virtual void print(std::string& out, int language) const { printNext(out, language); }
    virtual void show(std::string& out) const { showNext(out); }
    void printNext(std::string& out, int language) const {
        if (next_) next_->print(out, language);
    }
    void showNext(std::string& out) const {
        if (next_) next_->show(out);
    }
    // Appends c (and its list) at the end of this list.
    void addComponent(std::unique_ptr<CpComponent> c);
    // Unlinks the list from c on and hands it over; null when c is not in the list after this.
    std::unique_ptr<CpComponent> cutComponent(const CpComponent* c);
    int width() const { return width_; }
    void setWidth(int width) { width_ = width; }
    CpComponent* next() const { return next_.get(); }

protected:
    int width_;
    std::unique_ptr<CpComponent> next_;
};

class CpCell : public CpComponent {
public:
    explicit CpCell(int width = 0) : CpComponent(width < kMaxCellWidth ? width : kMaxCellWidth) {}
};

// One line of a section.
class CpBlock : public CpCell {
public:
    CpBlock(SectionFn callback, unsigned index, int width = 0) : CpCell(width), callback_(callback), index_(index) {}
    void print(std::string& out, int language) const override;
    void show(std::string& out) const override;
    // label and value laid out in the block's width (at most 128 columns).
    std::string formatColumnText(const char* label, const char* value) const;

protected:
    SectionFn callback_;
    unsigned index_;
};

class CpBlockTitle : public CpCell {
public:
    CpBlockTitle(SectionFn callback, uint32_t messageId, int width = 0)
        : CpCell(width), callback_(callback), messageId_(messageId) {}
    void print(std::string& out, int language) const override;
    void show(std::string& out) const override;

private:
    SectionFn callback_;
    uint32_t messageId_;
};

// The blank line that ends a section.
class CpBlockGap : public CpBlock {
public:
    explicit CpBlockGap(int width = 0) : CpBlock(nullptr, 0, width) {}
    void print(std::string& out, int language) const override;
    void show(std::string& out) const override;
};

// The space between the halves of a folded line.
class CpGap : public CpCell {
public:
    CpGap(int width, bool placeholder) : CpCell(width), placeholder_(placeholder) {}
    void print(std::string& out, int language) const override;
    void show(std::string& out) const override;

private:
    bool placeholder_;
};

class CpLine : public CpComponent {
public:
    CpLine() = default;
    void print(std::string& out, int language) const override;
    void show(std::string& out) const override;
    void add(std::unique_ptr<CpComponent> c);
    std::unique_ptr<CpComponent> cut(const CpComponent* c);
    // Appends a line at the end of the line list, numbered one above its predecessor.
    void add(std::unique_ptr<CpLine> line);
    // Unlinks the line list from line on and hands it over.
    std::unique_ptr<CpLine> cut(const CpLine* line);
    // Joins other (and the lines after it) to the right of this line and those after it.
    void merge(CpLine* other, int leftWidth, int gapWidth, bool placeholder);

    bool empty() const { return !head_; }
    uint32_t flags = 0;
    int number = 0;
    std::unique_ptr<CpComponent> head_;
    std::unique_ptr<CpLine> nextLine;
};

class CpColumn {
public:
    CpColumn(int width, bool placeholder) : width_(width), placeholder_(placeholder) {}
    void add(std::unique_ptr<CpComponent> c);
    void newLine();
    void setBookmark();
    void newVerticalSpace(std::unique_ptr<CpComponent> c);
    void fold();
    void resequence();
    void print(std::string& out, int language) const;
    void show(std::string& out) const;

    CpLine* current() const { return current_; }
    CpLine* first() const { return first_.get(); }
    std::unique_ptr<CpLine> takeLines() { return std::move(first_); }
    int count() const { return count_; }
    int width() const { return width_; }

private:
    CpLine* lineBefore(const CpLine* line) const;

    std::unique_ptr<CpLine> first_;
    CpLine* bookmark_ = nullptr;
    CpLine* current_ = nullptr;
    int count_ = 0;
    int width_;
    bool placeholder_;
};

}  // namespace cfgpage
