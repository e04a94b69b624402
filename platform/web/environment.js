// The environment under Node: the process's own variables, as a native
// program sees them (the runtime otherwise gives the program a made-up
// environment of its own). Run before main, ahead of the first getenv.
if (typeof process === 'object' && typeof process.env === 'object') {
  Module['preRun'] = [].concat(Module['preRun'] || [], function () {
    for (var name in process.env) ENV[name] = process.env[name];
  });
}
