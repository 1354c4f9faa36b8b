// The front end's ground rules, checked on the program's symbols rather than on its text: a
// local variable named `document` is not the page's document, and only the type checker can
// tell them apart.
//
// - Page globals (window, document, globalThis, Date.now, performance.now, a bare setTimeout)
//   are read only under src/platform; everything else gets them injected.
// - Nothing outside src/startup imports src/startup: it is the composition root, and the
//   page's entry (src/startup/main.ts) lives there.
// - The folders of pure logic name no DOM type and touch no DOM global; the few web APIs
//   they may use are listed below.
//
// Usage: node tools/check_layout.mjs [web folder with tsconfig.json and src/]; exit 1 with one
// line per violation.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const webRoot = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '..'));
const srcRoot = path.join(webRoot, 'src');

const PLATFORM = 'platform';
const STARTUP = 'startup';
const PURE_FOLDERS = new Set([
  'detect', 'invoice', 'upload', 'receipts', 'settings', 'state', 'pipeline', 'intents', 'capture', 'ocr', 'bridge',
  'update',
]);
const PAGE_GLOBALS = new Set(['window', 'document', 'globalThis', 'setTimeout']);
const PAGE_GLOBAL_MEMBERS = new Map([['Date', 'now'], ['performance', 'now']]);
// Declared in the DOM library, yet no part of the page's document: pure logic may use them.
const WEB_APIS_OF_PURE_LOGIC = new Set([
  'console', 'AbortController', 'AbortSignal', 'DOMException', 'TextEncoder', 'TextDecoder', 'ImageData',
  'Blob', 'URL', 'URLSearchParams', 'crypto', 'Crypto', 'structuredClone', 'queueMicrotask', 'ErrorOptions',
]);

function folderOf(fileName) {
  const relative = path.relative(srcRoot, fileName);
  return relative.split(path.sep)[0] ?? '';
}

function isLibraryDeclaration(declaration) {
  const file = declaration.getSourceFile();
  return file.hasNoDefaultLib || /[\\/]typescript[\\/]lib[\\/]lib\./.test(file.fileName);
}

function isDomDeclaration(declaration) {
  return /[\\/]lib\.dom(\.iterable)?\.d\.ts$/.test(declaration.getSourceFile().fileName);
}

function declarationsOf(checker, node) {
  let symbol = checker.getSymbolAtLocation(node);
  if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
  return symbol?.declarations ?? [];
}

function resolvesToLibrary(checker, node, predicate = isLibraryDeclaration) {
  const declarations = declarationsOf(checker, node);
  // globalThis is the one global without a declaration of its own.
  if (declarations.length === 0) return node.text === 'globalThis' && checker.getSymbolAtLocation(node) !== undefined;
  return declarations.every(predicate);
}

function importedFile(specifier, fromFile) {
  if (!specifier.startsWith('.')) return null;
  return path.resolve(path.dirname(fromFile), specifier);
}

const configPath = path.join(webRoot, 'tsconfig.json');
const config = ts.getParsedCommandLineOfConfigFile(configPath, {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
const program = ts.createProgram({ rootNames: config.fileNames, options: config.options });
const checker = program.getTypeChecker();
const violations = [];

for (const file of program.getSourceFiles()) {
  if (file.isDeclarationFile || !path.resolve(file.fileName).startsWith(srcRoot + path.sep)) continue;
  const folder = folderOf(file.fileName);
  const where = (node) => {
    const { line } = file.getLineAndCharacterOfPosition(node.getStart(file));
    return `web/src/${path.relative(srcRoot, file.fileName)}:${line + 1}`;
  };

  const visit = (node) => {
    if ((ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) && node.moduleSpecifier &&
      ts.isStringLiteral(node.moduleSpecifier) && folder !== STARTUP) {
      const target = importedFile(node.moduleSpecifier.text, file.fileName);
      if (target && folderOf(target) === STARTUP) {
        violations.push(`${where(node)}: imports the composition root (${node.moduleSpecifier.text})`);
      }
    }
    if (ts.isIdentifier(node) && folder !== PLATFORM) {
      const parent = node.parent;
      const isMemberName = parent && ts.isPropertyAccessExpression(parent) && parent.name === node;
      if (!isMemberName && PAGE_GLOBALS.has(node.text) && resolvesToLibrary(checker, node)) {
        violations.push(`${where(node)}: reads the page global ${node.text} outside web/src/platform`);
      }
      if (isMemberName && PAGE_GLOBAL_MEMBERS.get(parent.expression.getText(file)) === node.text &&
        ts.isIdentifier(parent.expression) && resolvesToLibrary(checker, parent.expression)) {
        violations.push(`${where(node)}: reads ${parent.expression.text}.${node.text} outside web/src/platform`);
      }
      if (!isMemberName && PURE_FOLDERS.has(folder) && !WEB_APIS_OF_PURE_LOGIC.has(node.text) &&
        !PAGE_GLOBALS.has(node.text) && !PAGE_GLOBAL_MEMBERS.has(node.text) &&
        resolvesToLibrary(checker, node, isDomDeclaration)) {
        violations.push(`${where(node)}: names the DOM's ${node.text} in pure logic (web/src/${folder})`);
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
}

if (violations.length > 0) {
  console.log(`front-end layout rules broken (${violations.length}):`);
  for (const line of violations) console.log(line);
  process.exit(1);
}
console.log('front-end layout rules hold');
