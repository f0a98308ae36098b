// String lists of the device registration.
#include "setup/devreg/multi_string.h"

#include <cstdlib>
#include <cwchar>
#include <new>
#include <string>
#include <utility>

namespace {

// Implements a singly linked list in which each node owns a heap copy of its text. Insertions go
// through link_after, which makes the copy and the node before it touches a link, so a failed
// allocation changes nothing. The wide list can also be rebuilt from a block or a narrow list;
// both clear it first, append one string at a time and leave it empty on failure.
size_t length_of(const char *text) { return std::char_traits<char>::length(text); }
size_t length_of(const wchar_t *text) { return std::char_traits<wchar_t>::length(text); }

// Code units compare as unsigned, so a char of 0x80 or more sorts after ASCII even where char is
// signed. A prefix comes first: "COM1" against "COM10" ends at NUL against '0' and gives -1.
template <typename Char> int compare_ordinal(const Char *a, const Char *b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    using U = std::make_unsigned_t<Char>;
    return static_cast<U>(*a) < static_cast<U>(*b) ? -1 : static_cast<U>(*a) > static_cast<U>(*b) ? 1 : 0;
}

} // namespace

template <typename Char> Char *multi_string_base<Char>::copy_of(const Char *text)
{
    size_t n = length_of(text);
    Char *copy = new (std::nothrow) Char[n + 1];
    if (copy)
        std::char_traits<Char>::copy(copy, text, n + 1);
    return copy;
}

template <typename Char> typename multi_string_base<Char>::node *multi_string_base<Char>::node_at(int index) const
{
    if (index < 0)
        return nullptr;
    node *n = head_;
    for (; n && index > 0; --index)
        n = n->next;
    return n;
}

template <typename Char> int multi_string_base<Char>::getCount() const
{
    int count = 0;
    for (node *n = head_; n; n = n->next)
        ++count;
    return count;
}

template <typename Char> const Char *multi_string_base<Char>::getAt(int index) const
{
    node *n = node_at(index);
    return n ? n->text : nullptr;
}

// Links a copy behind prev (at the front for none).
template <typename Char> bool multi_string_base<Char>::link_after(node *prev, const Char *text)
{
    if (!text)
        return false;
    Char *copy = copy_of(text);
    if (!copy)
        return false;
    node *n = new (std::nothrow) node{nullptr, copy};
    if (!n) {
        delete[] copy;
        return false;
    }
    // slot refers to the pointer to change, head_ or prev's next. The new node must take over the
    // old successor before slot is overwritten, or the rest of the list is lost.
    node *&slot = prev ? prev->next : head_;
    n->next = slot;
    slot = n;
    return true;
}

template <typename Char> bool multi_string_base<Char>::append(const Char *text)
{
    node *last = head_;
    while (last && last->next)
        last = last->next;
    return link_after(last, text);
}

template <typename Char> bool multi_string_base<Char>::insertAfter(int index, const Char *text)
{
    node *n = node_at(index);
    return n && link_after(n, text);
}

// An index equal to the count appends: with two entries, insertAt(2) links behind entry 1, while
// insertAt(3) finds no entry 2 and fails. A negative index means the front, unlike in insertAfter.
template <typename Char> bool multi_string_base<Char>::insertAt(int index, const Char *text)
{
    if (index <= 0)
        return link_after(nullptr, text);
    return insertAfter(index - 1, text);
}

template <typename Char> bool multi_string_base<Char>::setAt(int index, const Char *text)
{
    node *n = node_at(index);
    if (!n || !text)
        return false;
    // Copied before the old text is freed, so a failed allocation keeps the entry, and text may be
    // the entry's own string.
    Char *copy = copy_of(text);
    if (!copy)
        return false;
    delete[] n->text;
    n->text = copy;
    return true;
}

template <typename Char> bool multi_string_base<Char>::removeAt(int index)
{
    if (index < 0 || !head_)
        return false;
    node **slot = &head_;
    for (; *slot && index > 0; --index)
        slot = &(*slot)->next;
    node *n = *slot;
    if (!n)
        return false;
    *slot = n->next;
    delete[] n->text;
    delete n;
    return true;
}

template <typename Char> void multi_string_base<Char>::clear()
{
    while (head_) {
        node *n = head_;
        head_ = n->next;
        delete[] n->text;
        delete n;
    }
}

// Reorders this list alone, so columns parallel to it no longer match afterwards.
template <typename Char> void multi_string_base<Char>::sort()
{
    // Few dozen entries: a selection sort exchanging the strings.
    for (node *a = head_; a; a = a->next)
        for (node *b = a->next; b; b = b->next)
            if (compare_ordinal(b->text, a->text) < 0)
                std::swap(a->text, b->text);
}

// The members are defined in this source file, so these instantiations supply them to other
// sources; another character type would need its own line.
template class multi_string_base<char>;
template class multi_string_base<wchar_t>;

// block must not point into this list, whose strings are freed first. If it starts with a NUL the
// next character is read too, so an empty block needs two NULs.
bool MultiStringW::setBinary(const wchar_t *block)
{
    clear();
    if (!block)
        return false;
    const wchar_t *p = block;
    if (!*p && p[1])
        ++p; // an empty first string is taken when a string follows it
    else if (!*p)
        return true;
    if (p != block && !append(L"")) {
        clear();
        return false;
    }
    while (*p) {
        if (!append(p)) {
            clear();
            return false;
        }
        p += length_of(p) + 1;
    }
    return true;
}

// With 2-byte units, "A" and "BC" need 2 + 4 + 6 = 12 bytes. A null out stores the size and
// returns false, which serves to measure before allocating.
bool MultiStringW::getBinary(wchar_t *out, size_t capacity_bytes, size_t *size_bytes) const
{
    // In units of the platform's wide character (2 bytes on Windows).
    const size_t unit = sizeof(wchar_t);
    size_t size = unit;
    for (node *n = head_; n; n = n->next)
        size += unit * (length_of(n->text) + 1);
    if (!head_)
        size = 2 * unit;
    if (size_bytes)
        *size_bytes = size;
    if (!out || capacity_bytes < unit || capacity_bytes < size)
        return false;
    wchar_t *w = out;
    for (node *n = head_; n; n = n->next) {
        size_t len = length_of(n->text);
        std::char_traits<wchar_t>::copy(w, n->text, len + 1);
        w += len + 1;
    }
    if (!head_)
        *w++ = 0;
    *w = 0;
    return true;
}

bool MultiStringW::assign(const MultiStringA &narrow)
{
    clear();
    for (int i = 0;; ++i) {
        const char *text = narrow.getAt(i);
        if (!text)
            return true;
        size_t need = std::mbstowcs(nullptr, text, 0);
        if (need == static_cast<size_t>(-1)) {
            clear();
            return false;
        }
        std::wstring wide(need, L'\0');
        // need leaves out the NUL; the extra one lets the conversion write it over the terminator
        // wstring already keeps there.
        std::mbstowcs(wide.data(), text, need + 1);
        if (!append(wide.c_str())) {
            clear();
            return false;
        }
    }
}
