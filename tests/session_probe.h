#pragma once
// What only tests reach of a session: its connection and datasets, to look at
// them or to set what a test sets (a short lock timeout, libpq's names), and
// the statement runner on a dataset of the test's choosing.
#include "editing/session.h"

#include <string>

namespace editing {

struct SessionProbe {
    static db::Connection& connection(Session& s) { return s.ZConnection1; }
    static db::Dataset& ZQuery1(Session& s) { return s.ZQuery1; }
    static db::Dataset& ZQuery2(Session& s) { return s.ZQuery2; }
    static db::Dataset& ZQuery3(Session& s) { return s.ZQuery3; }
    static void DoSqlQuery(Session& s, db::Dataset* dataset, const std::string& text) { s.DoSqlQuery(dataset, text); }
};

}  // namespace editing
