// The Node peers of the converters: nzh's toMoney (Chinese capital money) and number-to-words'
// toWords, over the amounts in the file named by the first argument (one number a line, the
// benchmark's own inputs). Prints "<peer> <calls per CPU second>" for each, after a warm-up, from
// at least one second of process CPU time each.
'use strict';
const fs = require('fs');
const toMoney = require('nzh/cn').toMoney;
const toWords = require('number-to-words').toWords;

const amounts = fs.readFileSync(process.argv[2], 'utf8').trim().split('\n').map(Number);

function callsPerSecond(convert, seconds) {
    let sink = 0;
    let calls = 0;
    const start = process.cpuUsage();
    for (;;) {
        for (const amount of amounts) {
            sink += convert(amount).length;
        }
        calls += amounts.length;
        const used = process.cpuUsage(start);
        const elapsed = (used.user + used.system) / 1e6;
        if (elapsed >= seconds) {
            return sink > 0 ? calls / elapsed : 0;
        }
    }
}

const peers = [
    ['nzh.toMoney', (amount) => toMoney(amount, { outSymbol: false })],
    ['number-to-words.toWords', (amount) => toWords(amount)],
];
for (const [name, convert] of peers) {
    callsPerSecond(convert, 0.3); // warm-up: let the JIT compile it
    console.log(name + ' ' + callsPerSecond(convert, 1.0).toFixed(0));
}
