/*
 * Builds the SQL texts the settings load and write-back send: the script that recreates and fills
 * smtp_stuff, the toggle read, one update per toggle row, and the guard on the working table's
 * oid. Columns and value rules come from the toggle table, so a row added there reaches both the
 * create statement and the per-toggle updates.
 */
#include "load_statements.h"

#include "working_table.h"

namespace settings {

std::string rebuildScript(int serverVersion, Table table)
{
    // Servers at 100000 or above get the ROW(description) form; older ones get the parenthesised
    // value.
    const char* mpynaam = needsRowSource(serverVersion)
                              ? "update smtp_stuff set (_mpynaam) = ROW(description)"
                              : "update smtp_stuff set (_mpynaam) = (description)";
    std::string s;
    s += "drop table if exists smtp_stuff ;\r\n";
    s += "create table smtp_stuff ( \r\n";
    (s += kEntityColumn) += " integer, \r\n";
    (s += kDescriptionColumn) += " varchar, \r\n";
    (s += kTickColumn) += " BOOLEAN default false , \r\n";
    // Each setting's declaration follows the three fixed columns, and only the last one goes
    // without a comma, because the column list must not end in one.
    for (std::size_t i = 0; i < table.size(); ++i) {
        s += table[i].declaration;
        s += i + 1 < table.size() ? ", \r\n" : " \r\n";
    }
    s += ");\r\n";
    s += "insert into smtp_stuff (_entity)\r\n";
    s += "select distinct entity  from lysglb.toggles where toggleid ilike ";
    s += kSmtpPattern;
    s += " order by entity;\r\n";
    s += mpynaam;
    s += "\r\nfrom\r\n";
    s += "(";
    s += kDescriptionRead;
    s += ") ss\r\n";
    s += "where _entity = fdid";
    return s;
}

std::string tableGuard(std::string_view tableId)
{
    // The oid is compared as text, so tableId must be the text loadSmtpSettings returned; a
    // mismatch raises with kTableRebuiltState as its SQLSTATE.
    return "do $$begin if 'smtp_stuff'::regclass::oid::text <> " + quoted(tableId) + " then raise exception '"
         + std::string(kTableRebuilt) + "' using errcode = '" + std::string(kTableRebuiltState) + "'; end if; end$$";
}

std::string toggleRead()
{
    return "select * from lysglb.toggles where toggleid ilike " + std::string(kSmtpPattern)
         + " order by entity, toggleid";
}

std::string toggleValueExpression(const ToggleColumn& entry, std::string_view toggleValue)
{
    if (entry.boolean())
        return booleanDecode(toggleValue);
    if (entry.kind == Kind::Integer)
        return "NULLIF(" + quoted(toggleValue) + ",$$$$)::INTEGER";  // empty is NULL, not an error
    return quoted(toggleValue);
}

std::string perToggleUpdate(std::string_view toggleId, std::string_view toggleValue,
                            std::string_view entity, Table table)
{
    // Matching ignores a-z case, and the key is written unquoted as the column name, so the
    // database folds both alike: id smtp_port, value 25 and entity 7 give update smtp_stuff set
    // SMTP_PORT = '25' where _entity = 7.
    const ToggleColumn* entry = matchToggle(toggleId, table);
    if (!entry)
        return {};
    const std::string value = toggleValueExpression(*entry, toggleValue);
    std::string s = "update smtp_stuff set ";
    s += entry->key;
    s += " = ";
    s += value;
    s += " where _entity = ";
    s += entity;
    return s;
}

}  // namespace settings
