// String lists of the device registration: singly linked lists of owned,
// NUL-terminated strings, used as parallel columns (entry i of several lists
// describes the same device). The wide list also carries REG_MULTI_SZ data.
// Every operation returns false on failure (index past the end, no memory)
// and then leaves the list unchanged unless it says otherwise.
#pragma once

#include <cstddef>

template <typename Char> class multi_string_base {
public:
    multi_string_base() = default;
    multi_string_base(const multi_string_base &) = delete;
    multi_string_base &operator=(const multi_string_base &) = delete;
    ~multi_string_base() { clear(); }

    int getCount() const;
    const Char *getAt(int index) const;
    bool append(const Char *text);
    bool insertAfter(int index, const Char *text);
    bool insertAt(int index, const Char *text);
    bool setAt(int index, const Char *text);
    bool removeAt(int index);
    void clear();
    void sort();

protected:
    struct node {
        node *next;
        Char *text;
    };
    static Char *copy_of(const Char *text);
    node *node_at(int index) const;
    bool link_after(node *prev, const Char *text);
    node *head_ = nullptr;
};

class MultiStringA : public multi_string_base<char> {};

class MultiStringW : public multi_string_base<wchar_t> {
public:
    // REG_MULTI_SZ data in: the walk stops at an empty string, except one at
    // the very start followed by a non-empty one. Cleared on failure.
    bool setBinary(const wchar_t *block);
    // Writes the strings with their NULs and one more NUL; the size in bytes
    // (4 for an empty list) is stored also when the capacity is too small.
    bool getBinary(wchar_t *out, size_t capacity_bytes, size_t *size_bytes) const;
    // The narrow strings widened by the C library; cleared on failure.
    bool assign(const MultiStringA &narrow);
};
