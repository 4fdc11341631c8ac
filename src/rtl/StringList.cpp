/*
 * Returns a list item by its position through at() on the items, so an index outside the list is
 * checked instead of read.
 */
#include "rtl/StringList.h"

#include <stdexcept>

namespace rtl {
const std::u16string& TStringList::operator[](int index) const { return items_.at(index); }
void TStringList::SetDelimitedText(const std::u16string&) { throw std::logic_error("TODO"); }
std::u16string TStringList::Names(int) const { throw std::logic_error("TODO"); }
std::u16string TStringList::ValueFromIndex(int) const { throw std::logic_error("TODO"); }
} // namespace rtl
