// The panel: finds the project folder of the open editor project, lists its synced days and
// imports a day's sequences into their bins.
(function () {
  'use strict';

  var days = window.ArdentwickSyncDays;
  var state = { projectFile: '', root: '' };

  function byId(id) { return document.getElementById(id); }

  function literal(text) {
    return JSON.stringify(String(text)).replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
  }

  // Runs a host function with text arguments; resolves with its parsed answer.
  function host(name) {
    var args = Array.prototype.slice.call(arguments, 1).map(literal).join(',');
    return new Promise(function (resolve, reject) {
      if (!window.__adobe_cep__) {
        reject(new Error('Open this panel inside Premiere.'));
        return;
      }
      window.__adobe_cep__.evalScript(name + '(' + args + ')', function (answer) {
        var parsed;
        try {
          parsed = JSON.parse(answer);
        } catch (error) {
          reject(new Error('Premiere did not answer.'));
          return;
        }
        if (parsed.error) reject(new Error(parsed.error));
        else resolve(parsed);
      });
    });
  }

  function say(text) { byId('message').textContent = text || ''; }

  function storageKey(kind, label) {
    return 'ardentwick.' + kind + '\n' + state.projectFile + (label ? '\n' + label : '');
  }

  function isProjectRoot(path) {
    return host('ardentwickFolderExists', days.joinPath(path, days.MARKER_FOLDER))
      .then(function (answer) { return answer.exists; });
  }

  // The remembered folder, else the nearest parent of the editor project that is a project.
  function findRoot() {
    var remembered = localStorage.getItem(storageKey('root'));
    if (remembered) return Promise.resolve(remembered);
    var candidates = state.projectFile ? days.projectRootCandidates(state.projectFile) : [];
    return candidates.reduce(function (found, candidate) {
      return found.then(function (root) {
        if (root) return root;
        return isProjectRoot(candidate).then(function (yes) { return yes ? candidate : ''; });
      });
    }, Promise.resolve(''));
  }

  function loadDays() {
    var syncFolder = days.joinPath(state.root, days.SYNC_FOLDER);
    return host('ardentwickFolderNames', syncFolder).then(function (answer) {
      return Promise.all(days.dayLabels(answer.names).map(function (label) {
        var manifest = days.joinPath(syncFolder, [label, 'manifest.json']);
        return host('ardentwickReadText', manifest)
          .then(function (file) { return days.dayFromManifest(label, file.text); })
          .catch(function (error) { return { label: label, problem: error.message }; });
      }));
    });
  }

  function importDay(day, button) {
    button.disabled = true;
    say('Importing ' + day.label + '…');
    var folder = days.joinPath(state.root, days.SYNC_FOLDER.concat([day.label]));
    return day.imports.reduce(function (done, item) {
      return done.then(function () {
        return host('ardentwickImport', days.joinPath(folder, [item.file]), item.bin.join('/'),
          item.sequence);
      });
    }, Promise.resolve()).then(function () {
      localStorage.setItem(storageKey('imported', day.label), day.syncID);
      say('Imported ' + day.label + '.');
      return refresh();
    }).catch(function (error) {
      button.disabled = false;
      say('Couldn\u2019t import ' + day.label + ': ' + error.message);
    });
  }

  var statusTexts = {
    new: 'Not imported',
    imported: 'Imported',
    updated: 'Synced again since the import'
  };

  function row(day) {
    var item = document.createElement('li');
    var text = document.createElement('div');
    text.className = 'text';
    var label = document.createElement('div');
    label.className = 'label';
    label.textContent = day.label;
    var status = document.createElement('div');
    status.className = 'status';
    text.appendChild(label);
    text.appendChild(status);
    item.appendChild(text);
    if (day.problem) {
      item.className = 'day';
      status.textContent = day.problem;
      return item;
    }
    var kind = days.dayStatus(day, localStorage.getItem(storageKey('imported', day.label)));
    item.className = 'day ' + kind;
    status.textContent = day.imports.map(function (i) { return i.sequence; }).join(', ') +
      ' \u2014 ' + statusTexts[kind];
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = kind === 'new' ? 'Import' : 'Import Again';
    button.addEventListener('click', function () { importDay(day, button); });
    item.appendChild(button);
    return item;
  }

  function show(list) {
    var container = byId('days');
    container.textContent = '';
    list.forEach(function (day) { container.appendChild(row(day)); });
    if (list.length === 0) say('No synced days yet. Sync a day in Ardentwick first.');
  }

  function refresh() {
    say('');
    return host('ardentwickProjectFile').then(function (answer) {
      state.projectFile = answer.path;
      return findRoot();
    }).then(function (root) {
      state.root = root;
      byId('projectRoot').textContent = root || 'No project folder';
      if (!root) {
        show([]);
        say('Choose the project folder that Ardentwick made.');
        return;
      }
      return loadDays().then(show);
    }).catch(function (error) { say(error.message); });
  }

  function chooseRoot() {
    host('ardentwickChooseFolder').then(function (answer) {
      if (!answer.path) return;
      return isProjectRoot(answer.path).then(function (yes) {
        if (!yes) {
          say('That folder isn\u2019t an Ardentwick project.');
          return;
        }
        localStorage.setItem(storageKey('root'), answer.path);
        return refresh();
      });
    }).catch(function (error) { say(error.message); });
  }

  byId('chooseRoot').addEventListener('click', chooseRoot);
  byId('refresh').addEventListener('click', refresh);
  refresh();
})();
