// The working directory of node as the program's own, so it finds data.wee
// and patches.dat and writes its list there; /tmp stays in memory.
Module.preRun = (Module.preRun || []).concat(() => {
  FS.mkdir('/work');
  FS.mount(NODEFS, { root: process.cwd() }, '/work');
  FS.chdir('/work');
});
