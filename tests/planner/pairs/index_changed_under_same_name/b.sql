CREATE TABLE items (id integer PRIMARY KEY, a integer, b integer, c text);
CREATE INDEX items_ab ON items (a, b);
CREATE INDEX items_partial ON items (b) WHERE b > 10;
CREATE INDEX items_method ON items USING hash (c);
CREATE UNIQUE INDEX items_unique ON items (a, b);
