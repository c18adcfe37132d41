// JSON-line signalling with the test: reports on stdout, replies on stdin.
'use strict';
const readline = require('readline');

const report = (fields) => process.stdout.write(JSON.stringify(fields) + '\n');
const input = readline.createInterface({ input: process.stdin });
const waiting = [];
input.on('line', (line) => { const w = waiting.shift(); if (w) w(line); });
// The next line from stdin.
const nextLine = () => new Promise((resolve) => waiting.push(resolve));

module.exports = { report, nextLine };
