import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answerBlocks, inlineRuns } from '../src/chatText.js';

test('inline markers become runs or go', () => {
  const cases = [
    ['纯文字', [{ text: '纯文字' }]],
    ['**可以删**，放心', [{ text: '可以删', bold: true }, { text: '，放心' }]],
    ['__也是粗体__', [{ text: '也是粗体', bold: true }]],
    ['用 `npm cache clean` 清', [{ text: '用 ' }, { text: 'npm cache clean', code: true }, { text: ' 清' }]],
    ['代码里 `**不是粗体**`', [{ text: '代码里 ' }, { text: '**不是粗体**', code: true }]],
    ['*强调*的词', [{ text: '强调的词' }]],
    ['只有一边的 **标记', [{ text: '只有一边的 标记' }]],
    ['看[这里](https://example.com)', [{ text: '看这里' }]],
    ['3 * 4 = 12', [{ text: '3 * 4 = 12' }]],
    ['file_name_here', [{ text: 'file_name_here' }]],
  ];
  for (const [line, runs] of cases) assert.deepEqual(inlineRuns(line), runs, line);
});

test('lines become paragraphs, lists and code blocks', () => {
  const blocks = answerBlocks('## 能删吗\n可以删。\n第二行\n\n- 一\n* 二\n1. 甲\n2) 乙\n---\n> 引用\n```\nrm -rf x\n```\n');
  assert.deepEqual(blocks, [
    { kind: 'p', runs: [{ text: '能删吗', bold: true }] },
    { kind: 'p', runs: [{ text: '可以删。' }, { text: '\n' }, { text: '第二行' }] },
    { kind: 'ul', items: [[{ text: '一' }], [{ text: '二' }]] },
    { kind: 'ol', items: [[{ text: '甲' }], [{ text: '乙' }]] },
    { kind: 'p', runs: [{ text: '引用' }] },
    { kind: 'code', text: 'rm -rf x' },
  ]);
  assert.deepEqual(answerBlocks('```\n没有结尾'), [{ kind: 'code', text: '没有结尾' }]);
  assert.deepEqual(answerBlocks(''), []);
  assert.deepEqual(answerBlocks('**'), []);
});
