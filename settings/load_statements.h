#pragma once
#include "settings/working_table.h"

#include <string>
#include <string_view>

namespace settings {

// The pattern every toggle read uses, as a quoted text.
inline constexpr std::string_view kSmtpPattern = "'%smtp%'";

// Drop, create and fill smtp_stuff; four statements in one text.
std::string rebuildScript(int serverVersion, Table table = ToggleColumnMap);
std::string toggleRead();
// The value the load writes into a toggle's column, as an expression the
// database evaluates: the quoted text, the boolean decode, or the TLS type
// read as an integer (empty text is NULL). The database's reading is the rule.
std::string toggleValueExpression(const ToggleColumn& entry, std::string_view toggleValue);
// The update that one toggle row gives, or "" for an id that is none of the
// 14 keys (it writes no column).
std::string perToggleUpdate(std::string_view toggleId, std::string_view toggleValue,
                            std::string_view entity, Table table = ToggleColumnMap);
// The companies' descriptions, as the rebuild script reads them.
inline constexpr std::string_view kDescriptionRead = "select fdid,  description from lysglb.mpy";
inline constexpr std::string_view kEntityIndex = "create index smtp_stuff_entity on smtp_stuff (_entity)";
inline constexpr std::string_view kGridQuery = "select * from smtp_stuff order by _entity;";

// Two copies of the tool on one database share one working table. A copy
// holds this session-level advisory lock (per database) from its load on.
inline constexpr std::string_view kTryTableLock = "select pg_try_advisory_lock(1397576784, 1) as locked";
// Where and since when the session that holds it is connected.
inline constexpr std::string_view kTableLockHolder =
    "select coalesce(host(a.client_addr), 'this server') as host, "
    "extract(epoch from a.backend_start)::bigint as since from pg_locks l join pg_stat_activity a on a.pid = l.pid "
    "where l.locktype = 'advisory' and l.classid = 1397576784 and l.objid = 1 and l.objsubid = 2 and l.granted "
    "and l.database = (select oid from pg_database where datname = current_database()) "
    "and l.pid <> pg_backend_pid() limit 1";
// Fails, with SQLSTATE kTableRebuiltState, when the working table is no
// longer the one of that identity (its oid: a rebuilt table has a new one);
// sent first in the write-back's pipeline. The state tells the failure apart,
// whatever the message says (any language, any value quoted in another's).
std::string tableGuard(std::string_view tableId);
inline constexpr std::string_view kTableRebuilt = "smtp_stuff was rebuilt since this window loaded it";
// A class of its own: PostgreSQL's classes are digits and a few others ("HV", "P0", "XX").
inline constexpr std::string_view kTableRebuiltState = "SMT01";

}  // namespace settings
