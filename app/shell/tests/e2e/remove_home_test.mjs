// A test's home is removed while a process that outlives the window still writes its cache
// there: the removal waits for it instead of failing on a folder that fills again.
// usage: node remove_home_test.mjs
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { removeHome, sleep, tempHome } from './window.mjs';

const rounds = 5;
let failures = 0;
for (let round = 0; round < rounds; ++round) {
  const { home, env } = tempHome();
  // Like WebKit's helper after the window closed: a second of shader cache files, then gone.
  const writer = spawn(process.execPath, ['-e', `
    const fs = require('node:fs'), path = require('node:path');
    const dir = path.join(process.env.XDG_CACHE_HOME, 'mesa_shader_cache');
    const end = Date.now() + 1000;
    for (let i = 0; Date.now() < end; ++i) {
      try { fs.mkdirSync(path.join(dir, String(i % 16)), { recursive: true });
            fs.writeFileSync(path.join(dir, String(i % 16), 'entry' + i), 'x'); } catch {}
    }`], { env: { ...process.env, ...env }, stdio: 'inherit' });
  await sleep(200);
  try {
    await removeHome(home);
    await new Promise((r) => (writer.exitCode === null ? writer.on('exit', r) : r()));
    assert.equal(fs.existsSync(home), false, 'the home is gone');
    console.log(`ok - round ${round + 1}: the home is removed after its last writer`);
  } catch (e) {
    failures++;
    console.log(`not ok - round ${round + 1}: ${e.message}`);
    await new Promise((r) => (writer.exitCode === null ? writer.on('exit', r) : r()));
    fs.rmSync(home, { recursive: true, force: true });
  }
}
process.exit(failures ? 1 : 0);
