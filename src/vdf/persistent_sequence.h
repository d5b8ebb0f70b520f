// A sequence that is never changed in place, so that the document's lines and the entries of
// a section can be edited while entries handed out earlier keep the version they were read from.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vdf {

/// An immutable sequence with cheap copies. Taking a part of it or joining two costs expected
/// O(log p) time for p pieces, and the result shares everything else with its sources.
///
/// The items lie in pieces: ranges of shared vectors that no one changes. A sequence made from
/// one vector is one piece, so reading a document costs no more than a vector of its lines. The
/// pieces are the nodes of a treap (a binary tree kept balanced by random priorities) whose
/// nodes are shared between versions.
template <class T>
class persistent_sequence {
public:
    persistent_sequence() = default;

    /// A sequence of `items`, in one piece.
    explicit persistent_sequence(std::vector<T> items)
    {
        if (!items.empty()) {
            auto piece = std::make_shared<const std::vector<T>>(std::move(items));
            root_ = make_node(piece, 0, piece->size(), next_priority(), nullptr, nullptr);
        }
    }

    std::size_t size() const { return size_of(root_); }
    bool empty() const { return !root_; }

    /// The item at `index`, which must be less than size().
    const T& operator[](std::size_t index) const
    {
        const piece_node* at = root_.get();
        for (;;) {
            const std::size_t left = size_of(at->left);
            if (index < left) {
                at = at->left.get();
            } else if (index < left + at->count) {
                return items_of(*at)[index - left];
            } else {
                index -= left + at->count;
                at = at->right.get();
            }
        }
    }

    /// The last item; the sequence must not be empty.
    const T& back() const { return (*this)[size() - 1]; }

    /// The first `count` items.
    persistent_sequence take(std::size_t count) const { return persistent_sequence(split(root_, count).first); }
    /// The items from index `count` on.
    persistent_sequence drop(std::size_t count) const { return persistent_sequence(split(root_, count).second); }
    /// This sequence's items followed by those of `other`.
    persistent_sequence operator+(const persistent_sequence& other) const
    {
        return persistent_sequence(merge(root_, other.root_));
    }

    /// The number of leading items for which `before` holds; it must hold for a prefix only.
    template <class Predicate>
    std::size_t partition_point(Predicate before) const
    {
        std::size_t passed = 0;
        const piece_node* at = root_.get();
        while (at) {
            const T* items = items_of(*at);
            if (!before(items[0])) {
                at = at->left.get();
            } else if (!before(items[at->count - 1])) {
                return passed + size_of(at->left) +
                       static_cast<std::size_t>(std::partition_point(items, items + at->count, before) - items);
            } else {
                passed += size_of(at->left) + at->count;
                at = at->right.get();
            }
        }
        return passed;
    }

    /// Calls `visit` with the items from index `begin` up to `end` in order, while it returns true.
    template <class Visit>
    void each(std::size_t begin, std::size_t end, Visit visit) const
    {
        each_in(root_.get(), begin, std::min(end, size()), visit);
    }
    /// Calls `visit` with every item in order, while it returns true.
    template <class Visit>
    void each(Visit visit) const
    {
        each(0, size(), visit);
    }
    /// Calls `visit` with every item from the last to the first, while it returns true.
    template <class Visit>
    void each_backward(Visit visit) const
    {
        each_backward_in(root_.get(), visit);
    }

private:
    struct piece_node;
    using link = std::shared_ptr<const piece_node>;
    struct piece_node {
        std::shared_ptr<const std::vector<T>> piece;
        std::size_t first;  // the items piece[first] up to piece[first + count]
        std::size_t count;
        std::size_t size;  // items here and in every node below
        std::uint64_t priority;
        link left;
        link right;
    };

    explicit persistent_sequence(link root) : root_(std::move(root)) {}

    static std::size_t size_of(const link& at) { return at ? at->size : 0; }
    static const T* items_of(const piece_node& at) { return at.piece->data() + at.first; }

    static link make_node(const std::shared_ptr<const std::vector<T>>& piece, std::size_t first, std::size_t count,
                          std::uint64_t priority, link left, link right)
    {
        const std::size_t size = size_of(left) + count + size_of(right);
        return std::make_shared<const piece_node>(
            piece_node{piece, first, count, size, priority, std::move(left), std::move(right)});
    }
    static link with_children(const piece_node& at, link left, link right)
    {
        return make_node(at.piece, at.first, at.count, at.priority, std::move(left), std::move(right));
    }

    // Fixed seed: the shape of a tree never changes what it holds, only how fast it is reached.
    static std::uint64_t next_priority()
    {
        thread_local std::uint64_t state = 0x9E3779B97F4A7C15u;
        std::uint64_t mixed = (state += 0x9E3779B97F4A7C15u);
        mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
        mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
        return mixed ^ (mixed >> 31);
    }

    static link merge(const link& left, const link& right)
    {
        if (!left)
            return right;
        if (!right)
            return left;
        if (left->priority >= right->priority)
            return with_children(*left, left->left, merge(left->right, right));
        return with_children(*right, merge(left, right->left), right->right);
    }

    /// The first `count` items of `at` and the rest.
    static std::pair<link, link> split(const link& at, std::size_t count)
    {
        if (count == 0)
            return {nullptr, at};
        if (count >= size_of(at))
            return {at, nullptr};
        const std::size_t left = size_of(at->left);
        if (count <= left) {
            auto [front, back] = split(at->left, count);
            return {std::move(front), with_children(*at, std::move(back), at->right)};
        }
        if (count >= left + at->count) {
            auto [front, back] = split(at->right, count - left - at->count);
            return {with_children(*at, at->left, std::move(front)), std::move(back)};
        }
        // The cut falls inside this piece: each side keeps its part of the piece.
        const std::size_t inside = count - left;
        return {make_node(at->piece, at->first, inside, at->priority, at->left, nullptr),
                make_node(at->piece, at->first + inside, at->count - inside, at->priority, nullptr, at->right)};
    }

    template <class Visit>
    static bool each_in(const piece_node* at, std::size_t begin, std::size_t end, Visit& visit)
    {
        if (!at || begin >= end)
            return true;
        const std::size_t left = size_of(at->left);
        if (begin < left && !each_in(at->left.get(), begin, std::min(end, left), visit))
            return false;
        const T* items = items_of(*at);
        for (std::size_t i = std::max(begin, left); i < std::min(end, left + at->count); ++i)
            if (!visit(items[i - left]))
                return false;
        const std::size_t passed = left + at->count;
        if (end <= passed)
            return true;
        return each_in(at->right.get(), begin > passed ? begin - passed : 0, end - passed, visit);
    }

    template <class Visit>
    static bool each_backward_in(const piece_node* at, Visit& visit)
    {
        if (!at)
            return true;
        if (!each_backward_in(at->right.get(), visit))
            return false;
        const T* items = items_of(*at);
        for (std::size_t i = at->count; i > 0; --i)
            if (!visit(items[i - 1]))
                return false;
        return each_backward_in(at->left.get(), visit);
    }

    link root_;
};

}  // namespace vdf
