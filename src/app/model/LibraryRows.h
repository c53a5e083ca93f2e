#pragma once

#include "app/model/LibraryItem.h"

#include <QList>

#include <iterator>
#include <optional>

namespace tessary {

// Entries of a list of library items, picked by their places in it: a list that shows some of the
// library refers into the one item list instead of holding copies of its entries. It keeps a shared
// reference to the list it was made from, so it reads that list's entries and never another's; the
// owner of the list changes it in place only through LibraryList::changeItems, which moves the places.
class LibraryRows {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = LibraryItem;
        using difference_type = qsizetype;
        using pointer = const LibraryItem*;
        using reference = const LibraryItem&;

        const_iterator() = default;
        const_iterator(const LibraryRows* rows, qsizetype row)
            : m_rows(rows)
            , m_row(row)
        {}

        reference operator*() const { return m_rows->at(m_row); }
        pointer operator->() const { return &m_rows->at(m_row); }
        reference operator[](difference_type offset) const { return m_rows->at(m_row + offset); }
        const_iterator& operator++()
        {
            ++m_row;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++m_row;
            return before;
        }
        const_iterator& operator--()
        {
            --m_row;
            return *this;
        }
        const_iterator operator--(int)
        {
            const_iterator before = *this;
            --m_row;
            return before;
        }
        const_iterator& operator+=(difference_type offset)
        {
            m_row += offset;
            return *this;
        }
        const_iterator& operator-=(difference_type offset)
        {
            m_row -= offset;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type offset) { return it += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator it) { return it += offset; }
        friend const_iterator operator-(const_iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b)
        {
            return a.m_row - b.m_row;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.m_row == b.m_row;
        }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b)
        {
            return a.m_row <=> b.m_row;
        }

    private:
        const LibraryRows* m_rows = nullptr;
        qsizetype m_row = 0;
    };
    using iterator = const_iterator;
    using value_type = LibraryItem;
    using size_type = qsizetype;

    LibraryRows() = default;
    // Every entry of the list, in its order.
    explicit LibraryRows(QList<LibraryItem> items);
    // The entries at these places of the list, in this order.
    LibraryRows(QList<LibraryItem> items, QList<qsizetype> places);

    qsizetype size() const { return m_places ? m_places->size() : m_source.size(); }
    qsizetype count() const { return size(); }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }
    const LibraryItem& at(qsizetype row) const { return m_source.at(place(row)); }
    const LibraryItem& operator[](qsizetype row) const { return at(row); }
    const LibraryItem& first() const { return at(0); }
    const LibraryItem& constFirst() const { return at(0); }
    const LibraryItem& front() const { return at(0); }
    const LibraryItem& last() const { return at(size() - 1); }
    const LibraryItem& constLast() const { return at(size() - 1); }
    const LibraryItem& back() const { return at(size() - 1); }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    // Where the row's entry is in the list the rows were made from.
    qsizetype place(qsizetype row) const { return m_places ? m_places->at(row) : row; }
    // Whether the rows read this very list (the same shared data), not an equal copy of it.
    bool refersTo(const QList<LibraryItem>& items) const;
    // The list the rows were made from.
    const QList<LibraryItem>& source() const { return m_source; }
    // A list of the entries themselves.
    QList<LibraryItem> toList() const;

    // Rows taken out.
    void remove(qsizetype row, qsizetype count);
    // One more row, of the entry at this place.
    void insert(qsizetype row, qsizetype place);

private:
    friend class LibraryList;

    QList<LibraryItem> m_source;
    // Nothing while the rows are the whole list in its order, which costs nothing more.
    std::optional<QList<qsizetype>> m_places;
};

} // namespace tessary
