// Designs of thousands of tables are megabytes of JSON that pack about tenfold, so the endpoints
// that take a design get it gzip-compressed (the server expands it within its own limit), and so do
// an import's, whose list of tables grows with the file. Diagram positions are small and go as they are.
export const COMPRESSED_PATHS = new Set([
  '/api/plan', '/api/apply', '/api/script', '/api/compare', '/api/import/plan', '/api/import/apply',
]);

// The request for a JSON body: compressed on the design endpoints, as it is elsewhere.
export async function jsonRequest(path, body) {
  const headers = { 'Content-Type': 'application/json', 'X-QUARN': '1' };
  const text = JSON.stringify(body);
  if (!COMPRESSED_PATHS.has(path)) return { method: 'POST', headers, body: text };
  const packed = await new Response(new Blob([text]).stream().pipeThrough(new CompressionStream('gzip'))).blob();
  return { method: 'POST', headers: { ...headers, 'Content-Encoding': 'gzip' }, body: packed };
}
