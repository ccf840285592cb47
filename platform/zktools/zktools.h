// zkTools: the small value types the configuration, menu and web code use in place of a
// standard library: a growable string, a pointer vector, a doubly linked list, UTF-8 helpers
// and conversions between the Unicode encoding forms, an XML text writer, and an event-driven
// XML reader over expat.
// Included by the platform base and the floors above it; the host seam and stack/ never do.
#pragma once

#include <compare>
#include <cstdarg>
#include <cstdint>

namespace zkTools {

// ---------------------------------------------------------------------------------------------
// string: length in characters (without the terminator), capacity in bytes of the buffer (never
// below 32), and a heap buffer that always holds a NUL-terminated text.
class string {
public:
    static constexpr int kMinCapacity = 32;
    static constexpr int npos = -1;

    string();
    string(const char* text);   // NOLINT: converts like a text literal
    string(const string& other);
    // count copies of c; a negative count gives an empty string.
    string(int count, char c);
    ~string();

    // Copies the first count characters of text (count <= 0: all of it) into a fresh buffer.
    string& assign(const char* text, int count = 0);
    string& operator=(const string& other);
    string& operator=(const char* text);
    string& operator=(char c);

    void clear();
    // Truncates to count characters when 0 <= count <= length; otherwise changes nothing.
    void erase(int count);
    // Capacity at least count (and always at least length + 1).
    void reserve(int count);
    // index lies in 0..length; index length reads the terminator.
    char& operator[](int index) { return buffer_[index]; }
    char operator[](int index) const { return buffer_[index]; }

    // Appending grows the buffer, when needed, to exactly the new length + 1 (at least 32).
    string& operator+=(const string& other);
    string& operator+=(const char* text);
    string& operator+=(char c);

    // count < 0, or a count past the end, takes the rest; a position outside the text gives "".
    string substr(int position, int count = npos) const;
    // First position where the text occurs, -1 if none.
    int find(const string& other) const;
    int find(const char* text) const;
    int find(char c) const;

    // printf-style formatting appended to the text; the result may have any length.
    string& format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The same with a va_list; maxLength >= 0 cuts the formatted text at that many bytes.
    string& vformat(const char* fmt, va_list args, int maxLength = npos);

    const char* c_str() const { return buffer_; }
    int length() const { return length_; }
    int capacity() const { return capacity_; }
    bool empty() const { return length_ == 0; }

private:
    void replaceBuffer(const char* text, int count);
    // Grows the buffer to exactly needed bytes (at least 32) when it is smaller.
    void growTo(int needed);
    void append(const char* text, int count);

    int length_ = 0;
    int capacity_ = 0;
    char* buffer_ = nullptr;
};

string operator+(const string& a, const string& b);
string operator+(const string& a, const char* b);
string operator+(const string& a, char b);

// Comparisons are those of strcmp over the texts.
bool operator==(const string& a, const string& b);
bool operator==(const string& a, const char* b);
std::strong_ordering operator<=>(const string& a, const string& b);
std::strong_ordering operator<=>(const string& a, const char* b);

// Appends fmt formatted and cut at maxLength bytes.
void appendfmt(string& s, int maxLength, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Shortcuts that compute the maximum from the format: plus the text's length, plus 10 for one
// number, plus 20 for two.
void appendfmt(string& s, const char* fmt, const char* text);
void appendfmt(string& s, const char* fmt, int number);
void appendfmt(string& s, const char* fmt, unsigned number);
void appendfmt(string& s, const char* fmt, int first, int second);
void appendfmt(string& s, const char* fmt, unsigned first, unsigned second);
// Appends name, then value between double-quote characters.
void appendquote(string& s, const char* name, const char* value);
// Every double-quote character becomes an apostrophe.
void replaceDoubleQuotes(string& s);

// ---------------------------------------------------------------------------------------------
// vector of pointers (or small integers): grows by exactly its growth step when full.
template <typename T>
class vector {
public:
    using iterator = T*;
    using const_iterator = const T*;
    static constexpr int kDefaultCapacity = 16;
    static constexpr int kDefaultGrowth = 16;

    // A growth step below 1 counts as 1, so a full vector always has room to grow.
    explicit vector(int capacity = kDefaultCapacity, int growth = kDefaultGrowth)
        : capacity_(capacity > 0 ? capacity : 0), growth_(growth > 0 ? growth : 1),
          elements_(new T[capacity_]) {
        end_ = elements_;
    }
    vector(const vector& other) : vector(other.capacity_, other.growth_) { copyFrom(other); }
    vector& operator=(const vector& other) {
        if (this == &other) return *this;
        T* fresh = new T[other.capacity_];
        delete[] elements_;
        elements_ = fresh;
        capacity_ = other.capacity_;
        growth_ = other.growth_;
        end_ = elements_;
        copyFrom(other);
        return *this;
    }
    ~vector() { delete[] elements_; }

    void push_back(const T& value) {
        if (size() == capacity_) grow();
        *end_++ = value;
    }
    iterator find(const T& value) {
        for (T* p = elements_; p != end_; ++p) {
            if (*p == value) return p;
        }
        return end_;
    }
    const_iterator find(const T& value) const { return const_cast<vector*>(this)->find(value); }
    // Removes the element at position, keeping the order of the rest; returns the position of
    // the element that followed it.
    iterator erase(iterator position) {
        if (position < elements_ || position >= end_) return end_;
        for (T* p = position; p + 1 != end_; ++p) *p = *(p + 1);
        --end_;
        return position;
    }
    void clear() { end_ = elements_; }

    iterator begin() { return elements_; }
    iterator end() { return end_; }
    const_iterator begin() const { return elements_; }
    const_iterator end() const { return end_; }
    T& operator[](int index) { return elements_[index]; }
    const T& operator[](int index) const { return elements_[index]; }
    int size() const { return int(end_ - elements_); }
    int capacity() const { return capacity_; }
    bool empty() const { return end_ == elements_; }

private:
    void grow() {
        T* fresh = new T[capacity_ + growth_];
        int count = size();
        for (int i = 0; i < count; ++i) fresh[i] = elements_[i];
        delete[] elements_;
        elements_ = fresh;
        end_ = elements_ + count;
        capacity_ += growth_;
    }
    void copyFrom(const vector& other) {
        for (const T& v : other) *end_++ = v;
    }

    int capacity_;
    int growth_;
    T* end_;
    T* elements_;
};

// ---------------------------------------------------------------------------------------------
// list: a doubly linked list with a circular sentinel node.
template <typename T>
class list {
    struct link {
        link* next;
        link* prev;
    };
    struct node : link {
        explicit node(const T& v) : value(v) {}
        T value;
    };

public:
    class iterator {
    public:
        iterator() = default;
        T& operator*() const { return static_cast<node*>(at_)->value; }
        T* operator->() const { return &static_cast<node*>(at_)->value; }
        iterator& operator++() {
            at_ = at_->next;
            return *this;
        }
        iterator operator++(int) {
            iterator was = *this;
            at_ = at_->next;
            return was;
        }
        iterator& operator--() {
            at_ = at_->prev;
            return *this;
        }
        iterator operator--(int) {
            iterator was = *this;
            at_ = at_->prev;
            return was;
        }
        bool operator==(const iterator& other) const = default;

    private:
        friend class list;
        explicit iterator(link* at) : at_(at) {}
        link* at_ = nullptr;
    };

    list() { sentinel_.next = sentinel_.prev = &sentinel_; }
    list(const list& other) : list() {
        for (const link* l = other.sentinel_.next; l != &other.sentinel_; l = l->next) {
            push_back(static_cast<const node*>(l)->value);
        }
    }
    list& operator=(const list& other) {
        if (this == &other) return *this;
        clear();
        for (const link* l = other.sentinel_.next; l != &other.sentinel_; l = l->next) {
            push_back(static_cast<const node*>(l)->value);
        }
        return *this;
    }
    ~list() { clear(); }

    // Links a new node before position; returns its position.
    iterator insert(iterator position, const T& value) {
        node* n = new node(value);
        link* before = position.at_;
        n->next = before;
        n->prev = before->prev;
        before->prev->next = n;
        before->prev = n;
        ++count_;
        return iterator(n);
    }
    // Unlinks and frees the node at position; returns the position that followed it.
    iterator erase(iterator position) {
        link* l = position.at_;
        if (l == &sentinel_) return end();
        link* after = l->next;
        l->prev->next = after;
        after->prev = l->prev;
        delete static_cast<node*>(l);
        --count_;
        return iterator(after);
    }
    // Inserts before the first element that value is less than: after any equal ones, or at
    // the end.
    iterator push_sorted(const T& value) {
        iterator it = begin();
        while (it != end() && !(value < *it)) ++it;
        return insert(it, value);
    }
    void push_back(const T& value) { insert(end(), value); }
    void push_front(const T& value) { insert(begin(), value); }
    void pop_front() { erase(begin()); }
    void pop_back() {
        if (!empty()) erase(iterator(sentinel_.prev));
    }
    void clear() {
        while (!empty()) pop_front();
    }

    // front and back need a non-empty list.
    T& front() { return *begin(); }
    T& back() { return *iterator(sentinel_.prev); }
    iterator begin() { return iterator(sentinel_.next); }
    iterator end() { return iterator(&sentinel_); }
    int size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    link sentinel_;
    int count_ = 0;
};

// ---------------------------------------------------------------------------------------------
// UTF-8 helpers and conversions between the Unicode encoding forms.
namespace utf8 {

typedef uint32_t UTF32;
typedef uint16_t UTF16;
typedef uint8_t UTF8;

enum ConversionResult {
    conversionOK,      // the whole source was converted
    sourceExhausted,   // a sequence is cut off at the end of the source
    targetExhausted,   // no room in the target for the next character
    sourceIllegal,     // an ill-formed sequence or a value that is no Unicode scalar
};
enum ConversionFlags {
    strictConversion = 0,
    lenientConversion,   // values that are no scalar become U+FFFD instead of failing
};

// Each conversion advances *sourceStart and *targetStart past what it converted; on failure
// the source is left at the start of the character that could not be converted.
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd,
                                     UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd,
                                     UTF16** targetStart, UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd,
                                    UTF32** targetStart, UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd,
                                    UTF8** targetStart, UTF8* targetEnd, ConversionFlags flags);
// True when the sequence that begins at source is complete and well formed.
bool isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);

// After a byte below 0x80 the next byte; after any other byte the first following byte that
// is not a continuation byte. At the terminator it stays put.
const char* utf8_next_char_addr(const char* text);
char* utf8_next_char_addr(char* text);
const char* utf8_next_N_char_addr(const char* text, int count);
char* utf8_next_N_char_addr(char* text, int count);
int utf8_char_count(const char* text);
// Cuts the text at the last character boundary at or before byte count.
void utf8_byte_truncate(char* text, int count);
// Cuts the text after count characters.
void utf8_char_truncate(char* text, int count);
// Removes the first count characters, moving the rest down.
void utf8_delete_front_chars(char* text, int count);

// Decodes the first character into one 16-bit unit; a character outside the basic plane or an
// ill-formed sequence gives a blank.
void convert_utf8_to_utf16_BMP(const char* text, UTF16& unit);
// Strict conversion of the whole text (no terminator written); 0, or -1 on an ill-formed text
// or a buffer too small.
int convert_utf8_to_utf16(const char* text, UTF16* buffer, int bufferBytes);

// Compares at most count characters ignoring the case of ASCII letters: -1, 0 or 1.
int strnicmp(const char* a, const char* b, int count);

// A position in a UTF-8 text that steps by characters.
class utf8_iterator {
public:
    explicit utf8_iterator(const char* text) : at_(text) {}
    utf8_iterator& operator++() {
        at_ = utf8_next_char_addr(at_);
        return *this;
    }
    utf8_iterator operator++(int) {
        utf8_iterator was = *this;
        ++*this;
        return was;
    }
    utf8_iterator& operator+=(int count) {
        at_ = utf8_next_N_char_addr(at_, count);
        return *this;
    }
    // Address of the character count characters on.
    const char* operator[](int count) const { return utf8_next_N_char_addr(at_, count); }
    const char* operator*() const { return at_; }
    bool operator==(const utf8_iterator& other) const = default;

private:
    const char* at_;
};

}  // namespace utf8

// ---------------------------------------------------------------------------------------------
// xmlwriter: builds an XML text in memory. Attribute values and text are entity-encoded.
class xmlwriter {
public:
    enum writerState {
        inContent = 0,    // between tags
        startTagOpen = 1,  // "<name" written, attributes pending
        emptyTagOpen = 2,  // an element that will end as "<name ... />"
    };
    enum numberFormat { decimal, hexadecimal };

    explicit xmlwriter(int capacity = 1024);

    void start(const char* name);
    void attrib(const char* name);
    void attrib(const char* name, const char* value);
    void attrib(const char* name, const string& value);
    void attrib(const char* name, int value);
    void attrib(const char* name, unsigned value, numberFormat format = decimal);
    void text(const char* text);
    void text(int number);
    void text(unsigned number);
    void single(const char* name);
    // A null name ends the innermost open element by its own name.
    void end(const char* name);
    void literal(const char* text);
    void pi(const char* text);
    void comment(const char* text);
    void newLine();

    const string& output() const { return output_; }
    const char* c_str() const { return output_.c_str(); }
    writerState state() const { return state_; }
    int depth() const { return open_.size(); }

private:
    void flushAttributes();
    void openTag(const char* name, writerState next);
    void closeEmpty();
    void addAttribute(const char* name, const char* value);

    writerState state_ = inContent;
    string output_;
    string attributes_;
    list<string> open_;
};

// Entity-encodes text onto out: & < > " ' become &amp; &lt; &gt; &quot; &apos;.
void xmlEscape(string& out, const char* text);

}  // namespace zkTools

struct XML_ParserStruct;

namespace zkTools {

// ---------------------------------------------------------------------------------------------
// XMLEventDispatcher: an expat parser for "utf-8" whose element and character-data events go to
// the virtual slots of the object. Names beginning with "?" or "!" are not passed on.
class XMLEventDispatcher {
public:
    XMLEventDispatcher();
    virtual ~XMLEventDispatcher();
    XMLEventDispatcher(const XMLEventDispatcher&) = delete;
    XMLEventDispatcher& operator=(const XMLEventDispatcher&) = delete;

    // attributes: name, value, name, value, ..., null.
    virtual void startElement(const char* name, const char** attributes) {}
    virtual void endElement(const char* name) {}
    // text is not terminated.
    virtual void characterData(const char* text, int length) {}

    // Feeds the next piece of the document; isFinal on the last. False on a parse error (and
    // when the parser could not be created).
    bool parse(const char* data, int length, bool isFinal);
    // The expat parser, for callers that feed it themselves.
    XML_ParserStruct* parser() { return parser_; }
    // expat's text for the last error ("" when none) and its line.
    const char* errorText() const;
    unsigned long errorLine() const;

private:
    static void onStart(void* self, const char* name, const char** attributes);
    static void onEnd(void* self, const char* name);
    static void onText(void* self, const char* text, int length);

    XML_ParserStruct* parser_;
};

// Prints on the console the elements, attributes and text it receives.
class SampleXMLDoc : public XMLEventDispatcher {
public:
    void startElement(const char* name, const char** attributes) override;
    void endElement(const char* name) override;
    void characterData(const char* text, int length) override;
};

}  // namespace zkTools
