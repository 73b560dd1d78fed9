// Tests of what the panel reads of the synced days. Run by ../test.sh; not installed.
'use strict';

const assert = require('assert');
const path = require('path');
const days = require(path.join(__dirname, '..', 'js', 'sync_days.js'));

const manifest = {
  bins: { multicam: '04_Sequences/03_Multicam', synced: '04_Sequences/01_Synced' },
  createdAt: '2025-06-01T18:04:05Z',
  day: 'Day03_2025-06-01',
  interchange: ['Synced.xml', 'Multicam.xml'],
  rate: '25',
  sequences: ['Harbour Day03 Synced', 'Harbour Day03 Multicam'],
  syncID: '6B1C4E0A-1F2D-4C3B-9A8E-7D6C5B4A3F21',
  tracks: { synced: { audio: [], mutedAudio: [], video: ['A-Cam'] } }
};

const tests = {
  'a manifest of two sequences maps each file to its bin'() {
    const day = days.dayFromManifest('Day03', JSON.stringify(manifest, null, 2).replace(/\//g, '\\/'));
    assert.strictEqual(day.syncID, manifest.syncID);
    assert.deepStrictEqual(day.imports, [
      { file: 'Synced.xml', sequence: 'Harbour Day03 Synced', bin: ['04_Sequences', '01_Synced'] },
      { file: 'Multicam.xml', sequence: 'Harbour Day03 Multicam', bin: ['04_Sequences', '03_Multicam'] }
    ]);
  },

  'a bin that would leave the project, or none, imports at the top'() {
    const odd = Object.assign({}, manifest, {
      interchange: ['Synced.xml'], sequences: ['S'], bins: { synced: '04_Sequences/../x' }
    });
    assert.deepStrictEqual(days.dayFromManifest('Day03', JSON.stringify(odd)).imports[0].bin, []);
    const none = Object.assign({}, odd, { bins: {} });
    assert.deepStrictEqual(days.dayFromManifest('Day03', JSON.stringify(none)).imports[0].bin, []);
  },

  'manifests the application did not write are refused with a reason'() {
    const cases = [
      'not json',
      '[]',
      JSON.stringify(Object.assign({}, manifest, { syncID: 7 })),
      JSON.stringify(Object.assign({}, manifest, { sequences: ['only one'] })),
      JSON.stringify(Object.assign({}, manifest, { interchange: ['../Synced.xml', 'Multicam.xml'] })),
      JSON.stringify(Object.assign({}, manifest, { interchange: ['Synced.txt', 'Multicam.xml'] })),
      JSON.stringify(Object.assign({}, manifest, { bins: null }))
    ];
    for (const text of cases) {
      assert.throws(() => days.dayFromManifest('Day03', text), /Day03/, text);
    }
  },

  'a day is new, imported, or synced again since'() {
    const day = { syncID: 'B' };
    assert.strictEqual(days.dayStatus(day, null), 'new');
    assert.strictEqual(days.dayStatus(day, 'B'), 'imported');
    assert.strictEqual(days.dayStatus(day, 'A'), 'updated');
  },

  'the project folder is looked for above the editor project, nearest first'() {
    assert.deepStrictEqual(
      days.projectRootCandidates('/media/x/Harbour/04_Project Files/01_Premiere/Harbour.prproj'), [
        '/media/x/Harbour/04_Project Files/01_Premiere',
        '/media/x/Harbour/04_Project Files',
        '/media/x/Harbour',
        '/media/x'
      ]);
    assert.deepStrictEqual(days.projectRootCandidates('C:\\Jobs\\P\\a.prproj'), ['C:/Jobs/P', 'C:/Jobs']);
  },

  'day folders are listed in code point order without hidden staging folders'() {
    assert.deepStrictEqual(
      days.dayLabels(['Day10', '.Day02-new-1234', 'Day02', 'day01', 'Pickups', '..']),
      ['Day02', 'Day10', 'Pickups', 'day01']);
  },

  'paths are joined with one separator'() {
    assert.strictEqual(days.joinPath('/a/b/', days.SYNC_FOLDER), '/a/b/00_Docs/.qova-offload/sync');
  }
};

// A manifest as the application's sync output writes it, when the caller names one.
const written = process.argv[2];
if (written) {
  tests['a manifest the application wrote is read whole'] = () => {
    const text = require('fs').readFileSync(written, 'utf8');
    const day = days.dayFromManifest('Day03', text);
    const parsed = JSON.parse(text);
    assert.strictEqual(day.syncID, parsed.syncID);
    assert.deepStrictEqual(day.imports.map((i) => i.file), parsed.interchange);
    assert.deepStrictEqual(day.imports.map((i) => i.sequence), parsed.sequences);
    for (const item of day.imports) assert.ok(item.bin.length > 0, item.file + ' has a bin');
  };
}

let failed = 0;
for (const [name, test] of Object.entries(tests)) {
  try {
    test();
    console.log('ok   ' + name);
  } catch (error) {
    failed++;
    console.log('FAIL ' + name + '\n' + error.stack);
  }
}
process.exit(failed === 0 ? 0 : 1);
