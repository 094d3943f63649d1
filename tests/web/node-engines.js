// The Node packages the browser tests lock run on every Node they meet: the
// Node of each Debian release the README promises, and the one running this.
// A package's own `engines` says which Node it was made for; one that leaves
// out a release's Node fails there at its first require (puppeteer-core 25 on
// is ES modules only, beyond Debian 12's Node 18).
// usage: node node-engines.js PACKAGE-LOCK
'use strict';
const fs = require('fs');
const path = require('path');

const semver = require(path.join(__dirname, '../../node_modules/semver'));

// each release's nodejs package
const RELEASES = [
  ['Debian 12', '18.20.4'],
  ['Debian 13', '20.19.2'],
  ['this machine', process.versions.node],
];

const lock = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const failures = [];
let checked = 0;
for (const [where, info] of Object.entries(lock.packages)) {
  const wanted = info.engines && info.engines.node;
  if (!where || !wanted) continue;
  ++checked;
  for (const [release, node] of RELEASES) {
    if (!semver.satisfies(node, wanted)) failures.push(`${where.replace(/^node_modules\//, '')} ${info.version} wants Node ${wanted}, ${release} has ${node}`);
  }
}
console.log(`${checked} locked packages name the Node they need`);
for (const f of failures) console.error(`FAIL: ${f}`);
process.exit(failures.length ? 1 : 0);
