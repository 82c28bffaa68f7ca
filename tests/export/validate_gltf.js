// Validates glTF files with the Khronos glTF validator (npm package gltf-validator) and
// prints, per file, "FILE: N errors" and the errors' codes and messages.
// usage: node validate_gltf.js FILE...
// Exit status: 0 when no file has an error, 1 when one has (or cannot be read), and 77
// when the validator is not installed — except with CI=true, where that fails too.
'use strict';
const fs = require('fs');
const path = require('path');

let validator;
try {
    validator = require('gltf-validator');
} catch (error) {
    const ci = process.env.CI === 'true';
    console.log(`the glTF validator is not installed (npm package gltf-validator; ` +
                `scripts/setup installs it)${ci ? '' : ': skipped'}`);
    process.exit(ci ? 1 : 77);
}

async function validate(file) {
    const bytes = new Uint8Array(fs.readFileSync(file));
    const report = await validator.validateBytes(bytes, {
        uri: path.basename(file),
        maxIssues: 0,
        externalResourceFunction: (uri) =>
            Promise.resolve(new Uint8Array(
                fs.readFileSync(path.resolve(path.dirname(file), decodeURIComponent(uri))))),
    });
    const errors = report.issues.messages.filter((m) => m.severity === 0);
    console.log(`${file}: ${report.issues.numErrors} errors`);
    for (const e of errors) console.log(`  ${e.code} ${e.pointer || ''}: ${e.message}`);
    return report.issues.numErrors;
}

(async () => {
    let failed = false;
    for (const file of process.argv.slice(2)) {
        try {
            if (await validate(file) > 0) failed = true;
        } catch (error) {
            console.log(`${file}: cannot be validated: ${error}`);
            failed = true;
        }
    }
    process.exit(failed ? 1 : 0);
})();
