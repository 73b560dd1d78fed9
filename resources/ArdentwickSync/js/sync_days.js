// What the panel reads of a project's synced days: the day folders below
// "00_Docs/.qova-offload/sync" on a project drive and the "manifest.json" in each. Pure functions,
// shared by the panel and its tests.
(function (exports) {
  'use strict';

  var SYNC_FOLDER = ['00_Docs', '.qova-offload', 'sync'];
  var MARKER_FOLDER = ['00_Docs', '.qova-offload'];

  // One name that cannot leave its folder.
  function isSafeComponent(name) {
    return typeof name === 'string' && name.length > 0 && name !== '.' && name !== '..' &&
      name.indexOf('/') < 0 && name.indexOf('\\') < 0 && name.indexOf('\u0000') < 0;
  }

  function joinPath(root, components) {
    var path = root.replace(/[\/\\]+$/, '');
    for (var i = 0; i < components.length; i++) path += '/' + components[i];
    return path;
  }

  // Code point order, as the application sorts day folders.
  function compareCodePoints(left, right) {
    var a = Array.from(left);
    var b = Array.from(right);
    for (var i = 0; i < Math.min(a.length, b.length); i++) {
      var difference = a[i].codePointAt(0) - b[i].codePointAt(0);
      if (difference !== 0) return difference;
    }
    return a.length - b.length;
  }

  function stringList(value, field) {
    if (!Array.isArray(value) || value.some(function (item) { return typeof item !== 'string'; })) {
      throw new Error('The sync record has no list of ' + field + '.');
    }
    return value;
  }

  // The sequences a day's manifest names, each with its interchange file and the bin it belongs
  // in. Throws an Error whose message can be shown when the manifest is not one the application
  // wrote.
  function dayFromManifest(label, text) {
    var manifest;
    try {
      manifest = JSON.parse(text);
    } catch (error) {
      throw new Error('The sync record of ' + label + ' cannot be read.');
    }
    if (manifest === null || typeof manifest !== 'object' || Array.isArray(manifest)) {
      throw new Error('The sync record of ' + label + ' cannot be read.');
    }
    ['syncID', 'day', 'createdAt'].forEach(function (field) {
      if (typeof manifest[field] !== 'string') {
        throw new Error('The sync record of ' + label + ' has no ' + field + '.');
      }
    });
    var sequences = stringList(manifest.sequences, 'sequences');
    var interchange = stringList(manifest.interchange, 'interchange files');
    var bins = manifest.bins;
    if (bins === null || typeof bins !== 'object' || Array.isArray(bins)) {
      throw new Error('The sync record of ' + label + ' has no bins.');
    }
    if (sequences.length !== interchange.length) {
      throw new Error('The sync record of ' + label + ' lists sequences and files that differ.');
    }
    var imports = interchange.map(function (file, index) {
      if (!isSafeComponent(file) || !/\.xml$/i.test(file)) {
        throw new Error('The sync record of ' + label + ' names an unexpected file.');
      }
      // "Synced.xml" goes to the bin of "synced", "Multicam.xml" to that of "multicam".
      var key = file.replace(/\.xml$/i, '').toLowerCase();
      var bin = typeof bins[key] === 'string' ? bins[key].split('/') : [];
      if (!bin.every(isSafeComponent)) bin = [];
      return { file: file, sequence: sequences[index], bin: bin };
    });
    return {
      label: label,
      day: manifest.day,
      syncID: manifest.syncID,
      createdAt: manifest.createdAt,
      imports: imports
    };
  }

  // Whether a day's sync was imported into this editor project: "new" when never, "imported"
  // when the sync imported is the latest, "updated" when the day was synced again since.
  function dayStatus(day, importedSyncID) {
    if (!importedSyncID) return 'new';
    return importedSyncID === day.syncID ? 'imported' : 'updated';
  }

  // The folders that may be the project folder of an editor project file, nearest first: the
  // template keeps it in "<project>/04_Project Files/01_Premiere".
  function projectRootCandidates(projectFile) {
    var parts = projectFile.replace(/\\/g, '/').split('/');
    var candidates = [];
    for (var keep = parts.length - 1; keep > 1 && candidates.length < 4; keep--) {
      candidates.push(parts.slice(0, keep).join('/'));
    }
    return candidates;
  }

  // The day folders of a sync folder listing, in the application's order.
  function dayLabels(names) {
    return names.filter(function (name) {
      return isSafeComponent(name) && name.charAt(0) !== '.';
    }).sort(compareCodePoints);
  }

  exports.SYNC_FOLDER = SYNC_FOLDER;
  exports.MARKER_FOLDER = MARKER_FOLDER;
  exports.isSafeComponent = isSafeComponent;
  exports.joinPath = joinPath;
  exports.compareCodePoints = compareCodePoints;
  exports.dayFromManifest = dayFromManifest;
  exports.dayStatus = dayStatus;
  exports.projectRootCandidates = projectRootCandidates;
  exports.dayLabels = dayLabels;
})(typeof module !== 'undefined' && module.exports ? module.exports
  : (window.ArdentwickSyncDays = {}));
