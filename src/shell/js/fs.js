// Page-side API of the file-system plugin: __SHELL__.fs.
// Paths are texts (or file URLs); options may carry baseDir (a BaseDirectory
// number), recursive and the other flags of each command.
(function () {
  "use strict";
  const shell = window.__SHELL__;
  if (!shell) return;
  const invoke = shell.core.invoke;
  const BaseDirectory = shell.path.BaseDirectory;

  function pathText(path) {
    return path instanceof URL ? path.toString() : path;
  }

  function call(command, path, options) {
    return invoke("plugin:fs|" + command, { path: pathText(path), options });
  }

  // Bytes go as the raw body; the path and options travel in request headers.
  function writeBytes(command, path, bytes, options) {
    return invoke("plugin:fs|" + command, bytes, {
      headers: {
        path: encodeURIComponent(pathText(path)),
        options: JSON.stringify(options || {}),
      },
    });
  }

  const fs = {
    BaseDirectory,

    async readFile(path, options) {
      const answer = await call("read_file", path, options);
      return new Uint8Array(answer);
    },

    async readTextFile(path, options) {
      const answer = await call("read_text_file", path, options);
      if (typeof answer === "string") return answer;
      return new TextDecoder().decode(answer);
    },

    writeFile(path, data, options) {
      return writeBytes("write_file", path, data, options);
    },

    writeTextFile(path, text, options) {
      return writeBytes("write_text_file", path, new TextEncoder().encode(text), options);
    },

    exists: (path, options) => call("exists", path, options),
    stat: (path, options) => call("stat", path, options),
    lstat: (path, options) => call("lstat", path, options),
    mkdir: (path, options) => call("mkdir", path, options),
    readDir: (path, options) => call("read_dir", path, options),
    remove: (path, options) => call("remove", path, options),
    size: (path, options) => call("size", path, options),

    rename: (oldPath, newPath, options) =>
      invoke("plugin:fs|rename", { oldPath: pathText(oldPath), newPath: pathText(newPath), options }),

    copyFile: (fromPath, toPath, options) =>
      invoke("plugin:fs|copy_file", { fromPath: pathText(fromPath), toPath: pathText(toPath), options }),
  };

  Object.defineProperty(shell, "fs", {
    value: fs,
    enumerable: true,
    writable: false,
    configurable: false,
  });
})();
