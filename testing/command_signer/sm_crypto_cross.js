// The second SM2 implementation of the cross-check (the npm package sm-crypto).
//   node sm_crypto_cross.js sign   PRIVATE_HEX MESSAGE_HEX            -> r||s as 128 hex digits
//   node sm_crypto_cross.js verify PUBLIC_HEX  MESSAGE_HEX SIGNATURE  -> true or false
const sm2 = require('sm-crypto').sm2;

const [mode, keyHex, msgHex, sigHex] = process.argv.slice(2);
const msg = Array.from(Buffer.from(msgHex, 'hex'));
const options = {hash: true, der: false, userId: '1234567812345678'};

if (mode === 'sign') {
  process.stdout.write(sm2.doSignature(msg, keyHex, options));
} else if (mode === 'verify') {
  process.stdout.write(sm2.doVerifySignature(msg, sigHex, keyHex, options) ? 'true' : 'false');
} else {
  process.stderr.write('usage: sm_crypto_cross.js sign|verify KEY_HEX MESSAGE_HEX [SIGNATURE]\n');
  process.exit(2);
}
