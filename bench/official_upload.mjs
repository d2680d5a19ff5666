// The official client library's batched upload of N lookups into one partition: transactions
// of 100 upserts, one after the other. Prints the milliseconds it took.
//   node official_upload.mjs BASE_URL ACCOUNT KEY PARTITION N
import { AzureNamedKeyCredential, TableClient } from "@azure/data-tables";

const [baseUrl, account, key, partition, count] = process.argv.slice(2);
const client = new TableClient(baseUrl, "lookups", new AzureNamedKeyCredential(account, key), {
  allowInsecureConnection: true,
});
const n = Number(count);
const start = process.hrtime.bigint();
for (let from = 0; from < n; from += 100) {
  const actions = [];
  for (let i = from; i < Math.min(n, from + 100); ++i) {
    actions.push([
      "upsert",
      {
        partitionKey: partition,
        rowKey: String(982000700000000 + i * 7),
        Date: new Date(Date.UTC(2019, 2, 7)),
        Name: "",
        VisibleID: String(i + 1),
        MStatus: 0,
        DStatus: 0,
      },
      "Merge",
    ]);
  }
  await client.submitTransaction(actions);
}
console.log(Number(process.hrtime.bigint() - start) / 1e6);
