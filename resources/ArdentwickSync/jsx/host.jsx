// The editor's side of the Ardentwick Sync panel (ExtendScript). Every function takes text and
// returns JSON text, so the panel never has to trust the shape of an answer.

function ardentwickQuote(text) {
  var out = '"';
  for (var i = 0; i < text.length; i++) {
    var c = text.charAt(i);
    var code = text.charCodeAt(i);
    if (c === '"' || c === '\\') out += '\\' + c;
    else if (code < 0x20 || code === 0x2028 || code === 0x2029) {
      var hex = code.toString(16);
      while (hex.length < 4) hex = '0' + hex;
      out += '\\u' + hex;
    } else out += c;
  }
  return out + '"';
}

function ardentwickError(error) {
  return '{"error":' + ardentwickQuote(String(error)) + '}';
}

// The open editor project's file, or empty text when none is saved yet.
function ardentwickProjectFile() {
  try {
    var path = app.project && app.project.path ? String(app.project.path) : '';
    return '{"path":' + ardentwickQuote(path) + '}';
  } catch (error) {
    return ardentwickError(error);
  }
}

function ardentwickFolderExists(path) {
  return '{"exists":' + (new Folder(path).exists ? 'true' : 'false') + '}';
}

// The names of the folders directly inside a folder.
function ardentwickFolderNames(path) {
  try {
    var folder = new Folder(path);
    if (!folder.exists) return '{"names":[]}';
    var entries = folder.getFiles();
    var names = [];
    for (var i = 0; i < entries.length; i++) {
      if (entries[i] instanceof Folder) names.push(ardentwickQuote(decodeURI(entries[i].name)));
    }
    return '{"names":[' + names.join(',') + ']}';
  } catch (error) {
    return ardentwickError(error);
  }
}

function ardentwickReadText(path) {
  try {
    var file = new File(path);
    if (!file.exists) return ardentwickError('Missing: ' + path);
    file.encoding = 'UTF-8';
    if (!file.open('r')) return ardentwickError('Cannot open: ' + path);
    var text = file.read();
    file.close();
    return '{"text":' + ardentwickQuote(text) + '}';
  } catch (error) {
    return ardentwickError(error);
  }
}

function ardentwickChooseFolder() {
  var folder = Folder.selectDialog('Choose the Ardentwick project folder');
  return '{"path":' + ardentwickQuote(folder ? folder.fsName : '') + '}';
}

// The bin at a "/"-separated path below the project's root bin, made where missing.
function ardentwickBin(path) {
  var bin = app.project.rootItem;
  var names = path ? path.split('/') : [];
  for (var i = 0; i < names.length; i++) {
    var found = null;
    for (var j = 0; j < bin.children.numItems; j++) {
      var child = bin.children[j];
      if (child.type === ProjectItemType.BIN && child.name === names[i]) {
        found = child;
        break;
      }
    }
    if (!found) {
      bin.createBin(names[i]);
      for (var k = 0; k < bin.children.numItems; k++) {
        var made = bin.children[k];
        if (made.type === ProjectItemType.BIN && made.name === names[i]) found = made;
      }
    }
    if (!found) throw new Error('Cannot make the bin ' + names[i]);
    bin = found;
  }
  return bin;
}

function ardentwickFindSequence(bin, name) {
  for (var i = 0; i < bin.children.numItems; i++) {
    var item = bin.children[i];
    if (item.type === ProjectItemType.BIN) {
      var inner = ardentwickFindSequence(item, name);
      if (inner) return inner;
    } else if (item.isSequence() && item.name === name) {
      return item;
    }
  }
  return null;
}

// Imports one interchange file into the bin at binPath. The editor brings each file in as a bin
// of its own; its sequence moves up into the target bin and the rest is kept beside it as
// "<sequence> Media".
function ardentwickImport(xmlPath, binPath, sequenceName) {
  try {
    var file = new File(xmlPath);
    if (!file.exists) return ardentwickError('Missing: ' + xmlPath);
    var target = ardentwickBin(binPath);
    var before = {};
    for (var i = 0; i < target.children.numItems; i++) before[target.children[i].nodeId] = true;
    if (!app.project.importFiles([file.fsName], true, target, false)) {
      return ardentwickError('The editor did not import ' + xmlPath);
    }
    var found = false;
    for (var j = 0; j < target.children.numItems; j++) {
      var child = target.children[j];
      if (before[child.nodeId] || child.type !== ProjectItemType.BIN) continue;
      var sequence = ardentwickFindSequence(child, sequenceName);
      if (sequence) {
        sequence.moveBin(target);
        found = true;
      }
      child.name = sequenceName + ' Media';
    }
    return '{"ok":true,"found":' + (found ? 'true' : 'false') + '}';
  } catch (error) {
    return ardentwickError(error);
  }
}
