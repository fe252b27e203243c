CREATE TABLE parts (id integer PRIMARY KEY, code text NOT NULL UNIQUE);
CREATE TABLE uses (id integer PRIMARY KEY, part text REFERENCES parts (code));
