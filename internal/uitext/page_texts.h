// The interface texts a window's page shows, handed to it as data (the page's settings).
#pragma once

#include <initializer_list>
#include <string_view>

#include <boost/json/object.hpp>

#include "internal/uitext/ui_text.h"

namespace hv::uitext {

// {field name: text} of `table` for each of `fields` that names a field of the table.
boost::json::object PageTexts(const UiText& table, std::initializer_list<std::string_view> fields);

}  // namespace hv::uitext
