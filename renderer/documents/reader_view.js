// The reader's view in the frame: heading and content area, then the reader module draws.
'use strict';

function renderMarkdownReaderPage() {
  setTaskHistoryVisible(false);
  setToolHeading('Markdown 阅读器', '打开本地 Markdown 文件夹，按目录层次阅读文档。');
  const area = document.getElementById('content-area');
  if (!area) return;
  area.innerHTML = '';
  const dock = globalThis.MorvekMarkdownDock;
  if (dock && typeof dock.renderReaderPage === 'function') dock.renderReaderPage(area);
}
