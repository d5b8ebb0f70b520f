// The public views of a parse's result: records and their values.
#include "binvdf/binvdf.h"
#include "reader.h"
#include "storage.h"

namespace binvdf {

namespace detail {

// Lookups scan a record's entries in order, take each name from the storage and wrap a match as a
// value, whose kind is checked before its content is read. Nothing is copied, so records, values
// and texts must not outlive the storage.
std::string_view name_of(const storage* store, const entry& item)
{
    // The low two bits are not part of the index: 13 gives name 3. The index is not range-checked.
    return store->names[item.name_and_kind >> 2];
}

record make_record(const storage* store, const entry* entries, std::size_t size)
{
    return record(store, entries, size);
}

}  // namespace detail

record value::as_record() const
{
    if (!is_record())
        throw lookup_failure("the value is not a record");
    return record(store_, item_->entries, item_->size);
}

std::string_view value::as_text() const
{
    if (!is_text())
        throw lookup_failure("the value is not a text");
    // This marker stands in for a length, which is then counted up to the first NUL.
    if (item_->size == detail::measure_text)
        return std::string_view(item_->text);
    return std::string_view(item_->text, item_->size);
}

std::uint64_t value::as_integer() const
{
    if (!is_integer())
        throw lookup_failure("the value is not an integer");
    return item_->number;
}

std::optional<value> record::find(std::string_view name) const
{
    for (std::size_t i = 0; i < size_; ++i) {
        // The first of several equal names wins.
        if (detail::name_of(store_, entries_[i]) == name)
            return value(store_, entries_ + i);
    }
    return std::nullopt;
}

value record::at(std::string_view name) const
{
    if (auto found = find(name))
        return *found;
    throw lookup_failure("the record has no entry named '" + std::string(name) + "'");
}

std::optional<record> record::find_record(std::string_view name) const
{
    const auto found = find(name);
    // Testing the kind here keeps as_record from throwing.
    if (!found || !found->is_record())
        return std::nullopt;
    return found->as_record();
}

std::optional<std::string_view> record::find_text(std::string_view name) const
{
    const auto found = find(name);
    if (!found || !found->is_text())
        return std::nullopt;
    return found->as_text();
}

std::optional<std::uint64_t> record::find_integer(std::string_view name) const
{
    const auto found = find(name);
    // A text ahead of an integer of the same name hides it.
    if (!found || !found->is_integer())
        return std::nullopt;
    return found->as_integer();
}

}  // namespace binvdf
