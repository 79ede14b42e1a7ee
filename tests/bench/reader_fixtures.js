// The reader benches' documents, the same for headless Chromium (reader_bench.js) and the
// application's window (reader_window_bench.py, which runs this file): a folder of 5,000
// entries whose documents are shaped like real exports of Chinese documentation (about 4.5 KB,
// several code blocks, one with long lines, a table, pictures in some), and a 20 MiB
// document whose last heading and numbered sections tell where the view is.
//
//   node reader_fixtures.js tree FOLDER   writes the folder, prints {"entries": N, "clicks": [the documents to click]}
//   node reader_fixtures.js big FILE      writes the document, prints {"sections": N}
//   node reader_fixtures.js few FOLDER N  writes N documents with pictures, prints {"documents": [...]}
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');

const FOLDERS = 40;
const DOCUMENTS_PER_FOLDER = 124; // 40 folders + 4,960 documents = 5,000 entries
const PICTURES = 2;
const CLICKS = 12;
const BIG_DOCUMENT_BYTES = 20 * 1024 * 1024;
const BIG_CLOSING = '# 二十兆文档的结尾';

// Pictures the size of a screenshot in an export: 480 × 320, of noise that does not compress
// (about 460 KB each).
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function picture(seed, width = 480, height = 320) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8 bits, RGB
  const raw = Buffer.alloc((width * 3 + 1) * height);
  let state = (seed + 1) >>> 0;
  for (let at = 0; at < raw.length; at += 1) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    raw[at] = at % (width * 3 + 1) === 0 ? 0 : state >>> 24;
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), pngChunk('IHDR', header),
    pngChunk('IDAT', zlib.deflateSync(raw)), pngChunk('IEND', Buffer.alloc(0))]);
}

// The reader shows only pictures inside a document's folder, as an export writes them.
function writePictures(folder, count = PICTURES) {
  fs.mkdirSync(path.join(folder, 'images'), { recursive: true });
  for (let index = 0; index < count; index += 1) fs.writeFileSync(path.join(folder, 'images', `图-${index}.png`), picture(index));
}

const PARAGRAPH = '本节说明在导出知识库时如何配置访问令牌、选择目录以及处理图片和附件。' +
  '导出完成后，文档会按原有的目录层次保存为 Markdown 文件，图片保存在同级的资源文件夹中。';

function exportDocument(folder, doc, pictureIndex = doc % 4 === 0 ? (folder + doc) % PICTURES : -1) {
  const picture = pictureIndex >= 0 ? `![架构示意图](images/图-${pictureIndex}.png)\n\n` : '';
  const longLine = `    const request = { url: 'https://open.example.com/api/v1/spaces/${folder}/docs/${doc}', ` +
    "headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' }, timeout: 30000, retries: 3 };";
  return `# 文档 ${folder}-${doc}：接口与导出说明\n\n${PARAGRAPH.repeat(4)}\n\n${picture}` +
    `## 准备工作\n\n${PARAGRAPH.repeat(3)}\n\n- 打开平台的开发者后台\n- 创建应用并记下应用编号\n- 为应用开通读取文档的权限\n\n` +
    `\`\`\`bash\n# 安装依赖\npip install -r requirements.txt\nexport APP_ID=cli_${folder}_${doc}\nexport APP_SECRET=请填写你的密钥\n\`\`\`\n\n` +
    `## 调用示例\n\n${PARAGRAPH}\n\n\`\`\`javascript\nasync function fetchDocument(token) {\n${longLine}\n${longLine}\n` +
    '  const response = await fetch(request.url, request);\n  if (!response.ok) throw new Error(`请求失败：${response.status}`);\n' +
    '  return response.json();\n}\n```\n\n' +
    '| 参数 | 类型 | 必填 | 说明 |\n| --- | --- | --- | --- |\n| space_id | string | 是 | 知识空间的编号 |\n' +
    '| page_size | int | 否 | 每页数量，默认 50 |\n| page_token | string | 否 | 上一页返回的分页标记 |\n\n' +
    `## 常见问题\n\n${PARAGRAPH.repeat(4)}\n\n\`\`\`python\ndef export_space(client, space_id):\n` +
    '    for node in client.list_nodes(space_id):\n        if node.obj_type == "docx":\n' +
    '            yield client.export_markdown(node.obj_token)\n```\n\n' +
    `> 提示：${PARAGRAPH}\n`;
}

// The documents the benches click, spread over the folders.
function documentPath(root, index) {
  const folder = String((index * 7) % FOLDERS).padStart(2, '0');
  const doc = String((index * 31) % DOCUMENTS_PER_FOLDER).padStart(3, '0');
  return path.join(root, `目录-${folder}`, `文档-${doc}.md`);
}

function makeTreeFolder(root) {
  for (let folder = 0; folder < FOLDERS; folder += 1) {
    const dir = path.join(root, `目录-${String(folder).padStart(2, '0')}`);
    fs.mkdirSync(dir);
    writePictures(dir);
    for (let doc = 0; doc < DOCUMENTS_PER_FOLDER; doc += 1) {
      fs.writeFileSync(path.join(dir, `文档-${String(doc).padStart(3, '0')}.md`), exportDocument(folder, doc));
    }
  }
  return { entries: FOLDERS * (DOCUMENTS_PER_FOLDER + 1), clicks: Array.from({ length: CLICKS }, (_, index) => documentPath(root, index)) };
}

// A few export-shaped documents in one folder, every one with a picture of its own, for a reader that
// opens them one after another.
function makeFewDocuments(root, count) {
  const dir = path.join(root, '文档');
  fs.mkdirSync(dir);
  writePictures(dir, count);
  const documents = [];
  for (let doc = 0; doc < count; doc += 1) {
    const file = path.join(dir, `文档-${String(doc).padStart(3, '0')}.md`);
    fs.writeFileSync(file, exportDocument(0, doc, doc));
    documents.push(file);
  }
  return { documents };
}

// An export-like document: headings, paragraphs, lists, tables and code blocks, in numbered
// sections, closed by one heading of its own.
function makeBigDocument(file) {
  const section = (index) => `## 第 ${index} 节\n\n${'这是一段较长的正文，包含**强调**、`代码`和[链接](https://example.com)。'.repeat(6)}\n\n` +
    `- 列表一 ${index}\n- 列表二\n  - 子项\n\n| 列 | 值 |\n| --- | --- |\n| a | ${index} |\n| b | ${index + 1} |\n\n` +
    `\`\`\`js\nfunction f${index}(x) {\n  return x * ${index};\n}\n\`\`\`\n\n`;
  const pieces = ['# 二十兆的文档\n\n'];
  let size = 0;
  let sections = 0;
  while (size < BIG_DOCUMENT_BYTES) {
    const piece = section(sections);
    pieces.push(piece);
    size += Buffer.byteLength(piece);
    sections += 1;
  }
  pieces.push(`${BIG_CLOSING}\n\n全文到此结束。\n`);
  fs.writeFileSync(file, pieces.join(''));
  return { sections };
}

module.exports = { makeTreeFolder, makeBigDocument, makeFewDocuments };

if (require.main === module) {
  const [what, target, count] = process.argv.slice(2);
  const makers = { tree: () => makeTreeFolder(target), big: () => makeBigDocument(target),
    few: () => makeFewDocuments(target, Number(count)) };
  const made = makers[what]();
  console.log(JSON.stringify(made));
}
