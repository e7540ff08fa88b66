#pragma once
// The companies' SMTP settings read straight from the toggle store, as a load
// would put them into smtp_stuff, without writing anything: no working table,
// one read-only transaction.
#include "settings/working_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
class Dataset;
}  // namespace db

namespace settings {

inline constexpr std::string_view kBeginReadOnly = "begin read only";

struct StoreCompany {
    // The row a load would give the company (_update false).
    SmtpStuffRow row;
    // Toggles whose value the load's statements refuse, with the server's
    // words; such a company cannot be checked. Empty when all read.
    std::vector<std::string> unreadable;
};

// One statement that evaluates, as the load does, every value of one kind of
// toggle (`entry` is a boolean or the TLS type): "values (0, ...), (1, ...)".
std::string decodeStatement(const ToggleColumn& entry, const std::vector<std::string>& values);

// Runs the load's toggle read and description read, and has the server read
// the boolean and TLS values by the load's own expressions, all inside one
// read-only transaction that ends before it returns. Companies in entity
// order: those with a toggle whose id contains smtp, as the load finds them.
std::vector<StoreCompany> readToggleStore(db::Connection& connection, db::Dataset& work);

}  // namespace settings
