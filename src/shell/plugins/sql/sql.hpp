#pragma once
// The SQL plugin ("sql"): SQLite databases for the page.
//
//   load    {db}                 -> db          opens "sqlite:<name>", <name> taken
//                                               below the application's config
//                                               folder (created with its parents)
//   execute {db, query, values}  -> [rowsAffected, lastInsertId]
//   select  {db, query, values}  -> [{column: value, ...}, ...]
//   close   {db?}                -> true        one database, or all without db
//
// Values are always bound as parameters: texts, numbers, booleans (0/1), null;
// an array of byte numbers as a blob; any other array or object as its JSON
// text. Rows answer integers as integers, reals as floats, texts as strings,
// blobs as arrays of byte numbers and NULL as null. A query may hold several
// statements; the values are handed out to their parameters in order.
//
// Every connection starts with foreign keys on and recursive triggers off and
// opens file names as URIs. There is one connection per db text; its queries
// run on the blocking pool, one at a time.

#include <memory>

#include "shell/core/plugin.hpp"

namespace vexa::plugins {

std::unique_ptr<shell::Plugin> make_sql_plugin();

}  // namespace vexa::plugins
