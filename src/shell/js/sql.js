// Page-side API of the SQL plugin: __SHELL__.sql.Database.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;

  class Database {
    constructor(path) {
      this.path = path;
    }

    // Opens (or creates) the database, e.g. "sqlite:folioport.sqlite".
    static async load(path) {
      const loaded = await invoke("plugin:sql|load", { db: path });
      return new Database(loaded);
    }

    async execute(query, bindValues) {
      const [rowsAffected, lastInsertId] = await invoke("plugin:sql|execute", {
        db: this.path,
        query,
        values: bindValues || [],
      });
      return { rowsAffected, lastInsertId };
    }

    select(query, bindValues) {
      return invoke("plugin:sql|select", { db: this.path, query, values: bindValues || [] });
    }

    close() {
      return invoke("plugin:sql|close", { db: this.path });
    }
  }

  Object.defineProperty(shell, "sql", {
    value: { Database },
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
